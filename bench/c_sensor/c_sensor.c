// SPDX-License-Identifier: MIT
/* A sensor library written in C, built as Sensor.dll for the benchmarks. It exports the
 * vendor's entry with the vendor's contract and gives the same readings as the simulated
 * library in its default mode (a notebook at rest, tilted slowly), without the C++ runtime,
 * so that a program that binds it pays only for what it needs itself.
 *
 * With SENSOR_FAULT_EVERY=N (N > 0), every Nth call raises an access violation before it
 * touches the record or its own state, so the next call that comes back gives the reading
 * the faulted one would have given. */
#include <stdint.h>
#include <stdlib.h>

#if defined(_WIN32)
#define C_SENSOR_EXPORT __declspec(dllexport)
#else
#define C_SENSOR_EXPORT __attribute__((visibility("default")))
#endif
#if defined(_WIN32) && !defined(_WIN64)
#define C_SENSOR_API __stdcall
#else
#define C_SENSOR_API
#endif

static int configured;
static unsigned long fault_period;
static unsigned long calls_to_fault;
static uint32_t calls;
static uint32_t noise = 1;

/* Never null as far as the compiler knows, so a store through it is a real access
 * violation and not a trap instruction. */
static int* volatile nowhere;

static int triangle(uint32_t t, uint32_t period, int amplitude) {
    int phase = (int)(t % period);
    int half = (int)(period / 2);
    int rising = phase < half ? phase : (int)period - phase;
    return (2 * rising - half) * amplitude / half;
}

static void put_raw(unsigned char* record, int offset, uint16_t raw) {
    record[offset] = (unsigned char)(raw & 0xFF);
    record[offset + 1] = (unsigned char)(raw >> 8);
}

static void configure(void) {
    const char* period = getenv("SENSOR_FAULT_EVERY");
    fault_period = period ? strtoul(period, NULL, 10) : 0;
    calls_to_fault = fault_period;
    configured = 1;
}

C_SENSOR_EXPORT int32_t C_SENSOR_API ShockproofGetAccelerometerData(void* record) {
    if (!configured) configure();
    if (fault_period != 0 && --calls_to_fault == 0) {
        calls_to_fault = fault_period;
        *nowhere = 1;
    }
    unsigned char* bytes = record;
    ++calls;
    noise = noise * 1103515245u + 12345u;
    int jitter = (int)((noise >> 16) % 5) - 2;
    put_raw(bytes, 4, (uint16_t)(500 + triangle(calls, 160, 40) + jitter));
    put_raw(bytes, 6, (uint16_t)(510 + triangle(calls + 50, 260, 25) - jitter));
    bytes[0] = 1; /* the library's own status byte */
    return 1;
}
