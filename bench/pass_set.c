/* The floors for nurvak-slots set --all SLOT=VALUE: every record but record 0 gets the value,
   under an open-file-description write lock, with one fdatasync at the end.
     pass_set each FILE SLOT VALUE      lock, pread, pwrite, unlock, one record at a time
     pass_set batched FILE SLOT VALUE   the same for 64 records at a time, one lock each
   Built and run by bench/measure.sh. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

enum { kRecord = 585, kSlots = 431, kBatch = 64 };

static int lock(int fd, short type, long first, long count) {
    struct flock region = {
        .l_type = type, .l_whence = SEEK_SET, .l_start = first * kRecord, .l_len = count * kRecord};
    return fcntl(fd, F_OFD_SETLK, &region);
}

int main(int argc, char** argv) {
    if (argc != 5) return 2;
    long stretch = strcmp(argv[1], "each") == 0 ? 1 : kBatch;
    int slot = atoi(argv[3]), value = atoi(argv[4]);
    int fd = open(argv[2], O_RDWR);
    if (fd < 0 || slot < 1 || slot > 15) return 1;
    long records = lseek(fd, 0, SEEK_END) / kRecord;
    static unsigned char batch[kBatch * kRecord];
    for (long first = 1; first < records; first += stretch) {
        long count = records - first < stretch ? records - first : stretch;
        if (lock(fd, F_WRLCK, first, count) != 0) return 1;
        if (pread(fd, batch, count * kRecord, first * kRecord) != count * kRecord) return 1;
        for (long i = 0; i < count; ++i)
            batch[i * kRecord + kSlots + slot - 1] = (unsigned char)value;
        if (pwrite(fd, batch, count * kRecord, first * kRecord) != count * kRecord) return 1;
        lock(fd, F_UNLCK, first, count);
    }
    return fdatasync(fd) == 0 ? 0 : 1;
}
