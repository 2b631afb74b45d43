// SPDX-License-Identifier: MIT
// The sensor library for Windows, built as Sensor.dll: reads the notebook's accelerometer
// through the system's Sensor API (COM) and fills the sensor record with the contract that
// Tiltlog binds, so that it works on any machine whose accelerometer Windows itself lists.
//
// First call, on the caller's thread: COM is initialised there (never in DllMain, where the
// loader lock is held), joining the multithreaded apartment, or keeping the single-threaded
// one that the thread already has. The sensor manager is created and the first 3D
// accelerometer whose state is ready is taken for the whole run. When there is none, or the
// manager cannot be created, one line on standard error says what was found and in which
// state, or why the system could not hand it out; from then on every call returns 0 and
// leaves the record untouched. When standard error is a console, a person is watching: one
// line there names the sensor that is read and the unit. Logs and pipes get no such line.
//
// Each call asks the sensor for its latest data report (ISensor::GetData) and writes its X
// and Y acceleration, in g as the system reports them, as mg into the record's two fields
// (see sensor/record_field.hpp). It returns 1 when the report's timestamp differs from the one
// the last call saw, 0 when the system has no newer report; the record holds the latest values
// either way. A report that cannot be had (the sensor was removed, or its permission
// withdrawn) makes the call return 0 with the record untouched; the first such failure is
// told once on standard error, naming the sensor, the system's reason and the sensor's
// state. A later call that gets a report again goes on as before.
//
// The objects are never released: the tool releases the library only at its end, and the
// only place to release them at unload is DllMain, where calling into COM can deadlock on
// the loader lock. The process's end frees them.
#include <ole2.h>
#include <propidl.h>
#include <windows.h>

// The Sensor API's GUIDs and property keys are defined here from the system's headers;
// MinGW-w64's import libraries carry only a few of them.
#include <initguid.h>
#include <sensors.h>
#include <sensorsapi.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "sensor/record_field.hpp"
#include "sensor/sensor_contract.hpp"

namespace {

// One reference to a COM interface, released at the end of the holder's life.
template <typename Interface>
class ComReference {
public:
    ComReference() = default;
    ~ComReference() {
        if (pointer) pointer->Release();
    }
    ComReference(const ComReference&) = delete;
    ComReference& operator=(const ComReference&) = delete;

    Interface** receive() {
        if (pointer) pointer->Release();
        pointer = nullptr;
        return &pointer;
    }
    Interface* operator->() const { return pointer; }
    Interface* get() const { return pointer; }
    // Hands the reference over: the holder no longer releases it.
    Interface* release() {
        Interface* taken = pointer;
        pointer = nullptr;
        return taken;
    }

private:
    Interface* pointer = nullptr;
};

// One PROPVARIANT, cleared at the end of the holder's life.
class PropertyValue {
public:
    PropertyValue() { PropVariantInit(&value); }
    ~PropertyValue() { PropVariantClear(&value); }
    PropertyValue(const PropertyValue&) = delete;
    PropertyValue& operator=(const PropertyValue&) = delete;

    PROPVARIANT* receive() {
        PropVariantClear(&value);
        return &value;
    }
    // The value as a number of g, or NaN when it is none.
    double number() const {
        if (value.vt == VT_R8) return value.dblVal;
        if (value.vt == VT_R4) return value.fltVal;
        return std::nan("");
    }

private:
    PROPVARIANT value;
};

// The system's text for a failure, with its code: "Element not found (0x80070490)", or
// "error 0x80040111" for a code the system has no text for.
std::string describe(HRESULT result) {
    char text[512] = "";
    DWORD length =
        FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                       static_cast<DWORD>(result), 0, text, sizeof text, nullptr);
    while (length > 0 && std::strchr("\r\n .", text[length - 1])) text[--length] = '\0';
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(result));
    return length ? std::string(text) + " (" + code + ")" : std::string("error ") + code;
}

const char* stateName(SensorState state) {
    switch (state) {
        case SENSOR_STATE_READY:
            return "ready";
        case SENSOR_STATE_NOT_AVAILABLE:
            return "not available";
        case SENSOR_STATE_NO_DATA:
            return "no data";
        case SENSOR_STATE_INITIALIZING:
            return "initializing";
        case SENSOR_STATE_ACCESS_DENIED:
            return "access denied";
        case SENSOR_STATE_ERROR:
            return "error";
    }
    return "unknown";
}

// The sensor's state in words, or why it could not be had.
std::string stateOf(ISensor* sensor) {
    SensorState state = SENSOR_STATE_ERROR;
    HRESULT result = sensor->GetState(&state);
    return SUCCEEDED(result) ? stateName(state) : "unknown: " + describe(result);
}

// The sensor's name as the system gives it, quoted, in UTF-8, which holds every name.
std::string nameOf(ISensor* sensor) {
    BSTR wide = nullptr;
    std::string name = "an unnamed accelerometer";
    if (SUCCEEDED(sensor->GetFriendlyName(&wide)) && wide && *wide) {
        int size = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
        if (size > 1) {
            std::string narrow(static_cast<std::size_t>(size), '\0');
            WideCharToMultiByte(CP_UTF8, 0, wide, -1, &narrow[0], size, nullptr, nullptr);
            narrow.resize(static_cast<std::size_t>(size - 1));
            name = "\"" + narrow + "\"";
        }
    }
    SysFreeString(wide);
    return name;
}

// A console shows bytes in its own code page (the OEM one, where a name converted with the
// ANSI one comes out garbled); its wide call shows every character. A file or a pipe gets
// the UTF-8, as Tiltlog's own messages.
void tell(const std::string& line) {
    const std::string text = std::string(sensor::libraryName) + ": " + line + "\n";
    const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    if (error != INVALID_HANDLE_VALUE && GetConsoleMode(error, &mode)) {
        const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(),
                                               static_cast<int>(text.size()), nullptr, 0);
        std::wstring wide(static_cast<std::size_t>(length), L'\0');
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &wide[0],
                            length);
        DWORD written = 0;
        std::fflush(stderr);
        if (length > 0 &&
            WriteConsoleW(error, wide.data(), static_cast<DWORD>(length), &written, nullptr))
            return;
    }
    std::fputs(text.c_str(), stderr);
}

// The accelerometer that the run reads, chosen at the first call.
class SystemAccelerometer {
public:
    SystemAccelerometer() {
        // A thread that already has a single-threaded apartment keeps it; the objects are
        // then used on that thread only, as its rules ask, and Tiltlog calls from one thread.
        HRESULT joined = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        if (FAILED(joined) && joined != RPC_E_CHANGED_MODE) {
            tell(
                "cannot use the Windows Sensor API: initialising COM on the calling thread "
                "failed: " +
                describe(joined));
            return;
        }
        ComReference<ISensorManager> manager;
        HRESULT created =
            CoCreateInstance(CLSID_SensorManager, nullptr, CLSCTX_INPROC_SERVER,
                             IID_ISensorManager, reinterpret_cast<void**>(manager.receive()));
        if (FAILED(created)) {
            tell("cannot use the Windows Sensor API: creating its sensor manager failed: " +
                 describe(created));
            return;
        }
        ComReference<ISensorCollection> found;
        HRESULT listed =
            manager->GetSensorsByType(SENSOR_TYPE_ACCELEROMETER_3D, found.receive());
        ULONG count = 0;
        if (SUCCEEDED(listed) && found.get()) found->GetCount(&count);
        if (count == 0) {
            // The manager says "element not found" when it knows no sensor of the type.
            tell("no accelerometer found: the Windows Sensor API lists no 3D accelerometer" +
                 (FAILED(listed) && listed != HRESULT_FROM_WIN32(ERROR_NOT_FOUND)
                      ? " (" + describe(listed) + ")"
                      : std::string()));
            return;
        }
        std::string notReady;
        for (ULONG index = 0; index < count && !sensor.get(); ++index) {
            ComReference<ISensor> candidate;
            const HRESULT had = found->GetAt(index, candidate.receive());
            if (FAILED(had) || !candidate.get()) {
                // Listed but not handed out: it has no name to give, only its place.
                notReady += (notReady.empty() ? "" : ", ") + std::string("sensor ") +
                            std::to_string(index + 1) + " of " + std::to_string(count) +
                            " (the system cannot hand it out: " +
                            (FAILED(had) ? describe(had) : "it gave none") + ")";
                continue;
            }
            SensorState state = SENSOR_STATE_ERROR;
            if (SUCCEEDED(candidate->GetState(&state)) && state == SENSOR_STATE_READY) {
                name = nameOf(candidate.get());
                *sensor.receive() = candidate.release();
            } else {
                notReady += (notReady.empty() ? "" : ", ") + nameOf(candidate.get()) + " (" +
                            stateOf(candidate.get()) + ")";
            }
        }
        if (!sensor.get())
            tell("no accelerometer ready: found " + notReady +
                 (notReady.find("access denied") != std::string::npos
                      ? "; allow access to sensors in the system's privacy settings"
                      : ""));
        else if (GetFileType(GetStdHandle(STD_ERROR_HANDLE)) == FILE_TYPE_CHAR)
            tell("reading " + name + " in mg");
    }

    std::int32_t read(sensor::SensorRecord& record) {
        if (!sensor.get()) return 0;
        ComReference<ISensorDataReport> report;
        HRESULT got = sensor->GetData(report.receive());
        if (FAILED(got) || !report.get()) {
            failed(got == S_OK ? "the system gave no data report" : describe(got));
            return 0;
        }
        PropertyValue x, y;
        HRESULT gotX = report->GetSensorValue(SENSOR_DATA_TYPE_ACCELERATION_X_G, x.receive());
        HRESULT gotY = report->GetSensorValue(SENSOR_DATA_TYPE_ACCELERATION_Y_G, y.receive());
        if (FAILED(gotX) || FAILED(gotY) || std::isnan(x.number()) || std::isnan(y.number())) {
            failed("its report holds no X and Y acceleration in g" +
                   (FAILED(gotX) || FAILED(gotY) ? ": " + describe(FAILED(gotX) ? gotX : gotY)
                                                 : std::string()));
            return 0;
        }
        record.setRawAt(sensor::SensorRecord::firstRawOffset, sensor::fieldFromG(x.number()));
        record.setRawAt(sensor::SensorRecord::secondRawOffset, sensor::fieldFromG(y.number()));
        reported = false;  // a failure after a recovery is told again

        SYSTEMTIME stamp{};
        if (FAILED(report->GetTimestamp(&stamp))) return 1;  // no stamp: take it as new
        FILETIME time{};
        SystemTimeToFileTime(&stamp, &time);
        const std::uint64_t taken =
            (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
        const bool fresh = !seenAny || taken != lastTaken;
        seenAny = true;
        lastTaken = taken;
        return fresh ? 1 : 0;
    }

private:
    void failed(const std::string& reason) {
        if (reported) return;
        reported = true;
        tell("cannot read the accelerometer " + name + ": " + reason +
             "; its state: " + stateOf(sensor.get()));
    }

    ComReference<ISensor> sensor;
    std::string name;
    bool reported = false;
    bool seenAny = false;
    std::uint64_t lastTaken = 0;
};

}  // namespace

SENSOR_EXPORT std::int32_t SENSOR_API ShockproofGetAccelerometerData(void* record) {
    // Created at the first call, on the caller's thread, and kept to the process's end (see
    // the top of the file).
    static SystemAccelerometer* accelerometer = new SystemAccelerometer;
    return accelerometer->read(*static_cast<sensor::SensorRecord*>(record));
}
