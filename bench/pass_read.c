/* The floor for nurvak-slots list: one read pass over USER.LST, 64 records a pread, each
   record's number and fifteen slots printed. Built and run by bench/measure.sh. */
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

enum { kRecord = 585, kSlots = 431, kBatch = 64 };

/* A tab and the value in decimal. */
static char* digits(char* at, unsigned value) {
    *at++ = '\t';
    if (value >= 100) *at++ = (char)('0' + value / 100);
    if (value >= 10) *at++ = (char)('0' + value / 10 % 10);
    *at++ = (char)('0' + value % 10);
    return at;
}

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    int fd = open(argv[1], O_RDONLY);
    if (fd < 0) return 1;
    long records = lseek(fd, 0, SEEK_END) / kRecord;
    static unsigned char batch[kBatch * kRecord];
    static char out[kBatch * 64];
    for (long first = 1; first < records; first += kBatch) {
        long count = records - first < kBatch ? records - first : kBatch;
        if (pread(fd, batch, count * kRecord, first * kRecord) != count * kRecord) return 1;
        char* at = out;
        for (long i = 0; i < count; ++i) {
            const unsigned char* slots = batch + i * kRecord + kSlots;
            at += sprintf(at, "%ld", first + i);
            for (int k = 0; k < 15; ++k) at = digits(at, slots[k]);
            *at++ = '\n';
        }
        if (fwrite(out, 1, (size_t)(at - out), stdout) != (size_t)(at - out)) return 1;
    }
    return fflush(stdout) == 0 ? 0 : 1;
}
