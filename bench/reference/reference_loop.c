/* The plain C program the tool is measured against. It makes the same library calls as
 * Tiltlog (the zero reference, the read right after it, then one read per sample), takes
 * the same zero reference, writes the same lines into the same 512-character blocks and
 * pauses with nanosleep. It has no fault guard, no interrupt handling and no checks.
 * Usage: reference_loop INTERVAL SAMPLES (the tool's order). */
#define _POSIX_C_SOURCE 200809L
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

typedef int32_t (*SensorEntry)(void *record);

static int32_t raw_at(const unsigned char *record, int offset) {
    return record[offset] | record[offset + 1] << 8;
}

/* Writes value in decimal so that it ends just before end; returns where it starts. */
static char *decimal_ending_at(char *end, int32_t value) {
    uint32_t magnitude = value < 0 ? 0u - (uint32_t)value : (uint32_t)value;
    do {
        *--end = (char)('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0) *--end = '-';
    return end;
}

int main(int argc, char **argv) {
    static char block[512];
    setvbuf(stdout, block, _IOFBF, sizeof block);
    if (argc < 3) {
        fputs("usage: reference_loop INTERVAL SAMPLES\n", stderr);
        return 2;
    }
    const long interval = atol(argv[1]);
    const long samples = atol(argv[2]);

    void *library = dlopen("Sensor.dll", RTLD_NOW | RTLD_LOCAL);
    SensorEntry entry =
        library ? (SensorEntry)dlsym(library, "ShockproofGetAccelerometerData") : NULL;
    if (!entry) {
        fprintf(stderr, "reference_loop: %s\n", dlerror());
        return 1;
    }
    unsigned char record[20] = {0};
    int32_t first_offset = 0, second_offset = 0;
    if (entry(record)) {
        first_offset = -raw_at(record, 4);
        second_offset = -raw_at(record, 6);
        entry(record);
    }

    const struct timespec pause = {interval / 1000, interval % 1000 * 1000000L};
    for (long sample = 0; sample < samples; ++sample) {
        entry(record);
        char line[32];
        char *start = line + sizeof line;
        *--start = '\n';
        start = decimal_ending_at(start, raw_at(record, 6) + second_offset);
        *--start = ' ';
        *--start = ',';
        start = decimal_ending_at(start, raw_at(record, 4) + first_offset);
        fwrite(start, 1, (size_t)(line + sizeof line - start), stdout);
        if (interval > 0) nanosleep(&pause, NULL);
    }
    fflush(stdout);
    dlclose(library);
    return 0;
}
