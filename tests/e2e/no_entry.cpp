// A library named like the sensor library that does not export the sensor entry.
extern "C" int SomethingElse() { return 0; }
