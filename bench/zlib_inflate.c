/* zlib's inflate on the same raw DEFLATE file as bench/inflate_bench.cpp, built natively by
   bench/inflate.sh against the system's zlib. Usage: zlib_inflate FILE SIZE. */
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <zlib.h>

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: zlib_inflate FILE SIZE\n");
        return 2;
    }
    FILE* file = fopen(argv[1], "rb");
    if (!file)
        return 1;
    fseek(file, 0, SEEK_END);
    long length = ftell(file);
    fseek(file, 0, SEEK_SET);
    unsigned char* input = malloc(length);
    unsigned long size = strtoul(argv[2], NULL, 10);
    unsigned char* out = malloc(size);
    if (!input || !out || fread(input, 1, length, file) != (size_t)length)
        return 1;
    fclose(file);
    /* Touch the output first, as the other side reserves and zlib would otherwise pay the page
       faults inside the timing. */
    for (unsigned long i = 0; i < size; i += 4096)
        out[i] = 0;

    z_stream z = {0};
    if (inflateInit2(&z, -15) != Z_OK)
        return 1;
    z.next_in = input;
    z.avail_in = (uInt)length;
    z.next_out = out;
    z.avail_out = (uInt)size;
    struct timespec start, end;
    clock_gettime(CLOCK_MONOTONIC, &start);
    int status = inflate(&z, Z_FINISH);
    clock_gettime(CLOCK_MONOTONIC, &end);
    if (status != Z_STREAM_END || z.total_out != size) {
        fprintf(stderr, "decoding failed\n");
        return 1;
    }
    double seconds = (end.tv_sec - start.tv_sec) + (end.tv_nsec - start.tv_nsec) / 1e9;
    printf("version %s\nseconds %.3f\nbytes %lu\ncrc %08lx\nMiB/s %.1f\n", zlibVersion(), seconds,
           z.total_out, crc32(0, out, (uInt)size), z.total_out / seconds / (1 << 20));
    inflateEnd(&z);
    return 0;
}
