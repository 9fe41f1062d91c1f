/* The floors for nurvak-slots apply of a TSV listing (as list writes it): the listing read
   whole and parsed, each row's user number and slots compared with its record (64 records a
   pread).
     pass_apply compare FILE LISTING   writes nothing
     pass_apply write FILE LISTING     writes each differing record under its own lock (lock,
                                       pread, pwrite, unlock), one fdatasync at the end
   Prints how many rows differ. Built and run by bench/measure.sh. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

enum { kRecord = 585, kSlots = 431, kUser = 464, kBatch = 64 };

static int lock(int fd, short type, long n) {
    struct flock region = {
        .l_type = type, .l_whence = SEEK_SET, .l_start = n * kRecord, .l_len = kRecord};
    return fcntl(fd, F_OFD_SETLK, &region);
}

static long number(char** at) {
    long value = strtol(*at, at, 10);
    if (**at == '\t') ++*at;
    return value;
}

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    int write = strcmp(argv[1], "write") == 0;
    int fd = open(argv[2], write ? O_RDWR : O_RDONLY);
    FILE* listing = fopen(argv[3], "rb");
    struct stat status;
    if (fd < 0 || listing == NULL || fstat(fileno(listing), &status) != 0) return 1;
    char* text = malloc((size_t)status.st_size + 1);
    if (fread(text, 1, (size_t)status.st_size, listing) != (size_t)status.st_size) return 1;
    text[status.st_size] = '\0';
    long records = lseek(fd, 0, SEEK_END) / kRecord;
    static unsigned char batch[kBatch * kRecord];
    long first = -1, differing = 0;
    char* line = strchr(text, '\n'); /* past the header */
    while (line != NULL && *++line != '\0') {
        char* at = line;
        long n = number(&at);
        at = strchr(at, '\t') + 1; /* the name */
        long user = number(&at);
        at = strchr(at, '\t') + 1; /* the status */
        unsigned char slots[15];
        for (int k = 0; k < 15; ++k) slots[k] = (unsigned char)number(&at);
        line = strchr(at, '\n');
        if (n < 1 || n >= records) return 1;
        if (first < 0 || n < first || n >= first + kBatch) {
            first = n;
            long count = records - n < kBatch ? records - n : kBatch;
            if (pread(fd, batch, count * kRecord, n * kRecord) != count * kRecord) return 1;
        }
        unsigned char* record = batch + (n - first) * kRecord;
        if ((record[kUser] | record[kUser + 1] << 8) != user) return 1;
        if (memcmp(record + kSlots, slots, 15) == 0) continue;
        ++differing;
        if (!write) continue;
        unsigned char current[kRecord];
        if (lock(fd, F_WRLCK, n) != 0) return 1;
        if (pread(fd, current, kRecord, n * kRecord) != kRecord) return 1;
        memcpy(current + kSlots, slots, 15);
        if (pwrite(fd, current, kRecord, n * kRecord) != kRecord) return 1;
        lock(fd, F_UNLCK, n);
        memcpy(record, current, kRecord);
    }
    if (write && fdatasync(fd) != 0) return 1;
    printf("%ld\n", differing);
    return 0;
}
