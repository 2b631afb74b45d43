// SPDX-License-Identifier: MIT
/* One sensor call through the sysfs library, against its floor.
 *
 *   sysfs_calls library PATH CALLS   loads the library at PATH and times CALLS calls of
 *                                     its entry, after one untimed call (which probes)
 *   sysfs_calls pread ROOT CALLS      the floor: opens ROOT's IIO device 0 axis files once
 *                                     and its shared scale once and, per call, preads
 *                                     both from offset 0, parses them, scales them to mg
 *                                     and fills the record as the library does
 *
 * Both print "ns_per_call=N first_raw=N second_raw=N" on standard output, so that the
 * caller can check that they read the same values. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

typedef int32_t (*SensorEntry)(void* record);

static unsigned char record[20];
static int x_file = -1, y_file = -1;
static double factor = 1; /* counts to mg, from in_accel_scale (m/s^2 a count) */

static long long now_ns(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (long long)now.tv_sec * 1000000000 + now.tv_nsec;
}

/* A value as the kernel prints it: an optional sign, digits, an optional line feed. */
static int read_value(int file, long long* value) {
    char text[64];
    const ssize_t length = pread(file, text, sizeof text - 1, 0);
    if (length <= 0) return 0;
    const char *at = text, *end = text + length;
    int negative = 0;
    if (*at == '-' || *at == '+') negative = *at++ == '-';
    if (at == end || *at < '0' || *at > '9') return 0;
    long long magnitude = 0;
    for (; at < end && *at >= '0' && *at <= '9'; ++at) {
        if (magnitude > (INT64_MAX - 9) / 10) return 0;
        magnitude = magnitude * 10 + (*at - '0');
    }
    if (at < end && *at == '\n') ++at;
    if (at != end) return 0;
    *value = negative ? -magnitude : magnitude;
    return 1;
}

static void put_raw(int offset, long long reading) {
    double value = floor((double)reading * factor + 0.5);
    if (!(value >= -32768)) value = -32768;
    if (value > 32767) value = 32767;
    const uint16_t raw = (uint16_t)((long)value + 32768);
    record[offset] = (unsigned char)(raw & 0xFF);
    record[offset + 1] = (unsigned char)(raw >> 8);
}

static int32_t pread_call(void* unused) {
    (void)unused;
    long long x, y;
    if (!read_value(x_file, &x) || !read_value(y_file, &y)) return 0;
    put_raw(4, x);
    put_raw(6, y);
    return 1;
}

static int open_axis(const char* root, const char* name) {
    char path[4096];
    snprintf(path, sizeof path, "%s/sys/bus/iio/devices/iio:device0/%s", root, name);
    const int file = open(path, O_RDONLY | O_CLOEXEC);
    if (file < 0) perror(path);
    return file;
}

/* The device's shared scale, read once, as the library reads it at its first call. */
static int read_scale(const char* root) {
    const int file = open_axis(root, "in_accel_scale");
    if (file < 0) return 0;
    char text[64];
    const ssize_t length = read(file, text, sizeof text - 1);
    close(file);
    if (length <= 0) return 0;
    text[length] = '\0';
    factor = strtod(text, NULL) * 1000 / 9.80665;
    return 1;
}

int main(int argc, char** argv) {
    if (argc != 4) {
        fputs("usage: sysfs_calls library PATH CALLS | sysfs_calls pread ROOT CALLS\n",
              stderr);
        return 2;
    }
    const long calls = atol(argv[3]);
    SensorEntry entry = pread_call;
    if (strcmp(argv[1], "library") == 0) {
        void* library = dlopen(argv[2], RTLD_NOW | RTLD_LOCAL);
        entry = library ? (SensorEntry)dlsym(library, "ShockproofGetAccelerometerData") : NULL;
        if (!entry) {
            fprintf(stderr, "sysfs_calls: %s\n", dlerror());
            return 1;
        }
    } else if ((x_file = open_axis(argv[2], "in_accel_x_raw")) < 0 ||
               (y_file = open_axis(argv[2], "in_accel_y_raw")) < 0 || !read_scale(argv[2])) {
        return 1;
    }
    if (!entry(record)) {
        fputs("sysfs_calls: the first call read nothing\n", stderr);
        return 1;
    }
    const long long start = now_ns();
    for (long call = 0; call < calls; ++call) entry(record);
    const long long elapsed = now_ns() - start;
    printf("ns_per_call=%.1f first_raw=%d second_raw=%d\n", (double)elapsed / (double)calls,
           record[4] | record[5] << 8, record[6] | record[7] << 8);
    return 0;
}
