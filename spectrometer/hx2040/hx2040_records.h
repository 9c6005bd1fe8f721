/* The records that cross the boundary of the HX2040 library: the
 * measurement set-up, the device's stored configuration, the device-list
 * entry and the version text.  Packed (no padding), little-endian on the
 * caller's side.  C and C++ share this one definition; C++ code of the
 * library reaches the same types through records.hpp. */
#ifndef SPECTROMETER_HX2040_HX2040_RECORDS_H
#define SPECTROMETER_HX2040_HX2040_RECORDS_H

#include <stdint.h>

#pragma pack(push, 1)

typedef struct MeasConfig {
  uint16_t StartPixel;
  uint16_t StopPixel;     // inclusive
  float IntegrationTime;  // milliseconds
  uint32_t IntegrationDelay;
  uint32_t NrAverages;
  uint8_t DarkCorrectionEnable;
  uint8_t ForgetPercentage;
  uint16_t SmoothPix;
  uint8_t SmoothModel;
  uint8_t SaturationDetection;
  uint8_t TriggerMode;
  uint8_t TriggerSource;
  uint8_t TriggerSourceType;
  uint16_t StrobeControl;
  uint32_t LaserDelay;
  uint32_t LaserWidth;
  float LaserWavelength;
  uint16_t StoreToRam;
} MeasConfig;

// The shape of the first and second table blocks of DeviceConfig.
typedef struct DeviceTableBlock {
  uint16_t Head16;
  uint8_t Head8;
  uint32_t Head32;
  uint32_t Values[4096];
} DeviceTableBlock;

typedef struct DeviceConfig {
  uint16_t Length;  // kDeviceConfigSize
  uint16_t HeaderValue;
  char FriendlyName[64];
  uint8_t SensorType;
  uint16_t NrPixels;
  float WavelengthCoefficients[5];
  uint8_t Byte91;
  double Doubles92[10];
  float Factors172[2];  // the library raises a value below 1.0 to 1.0
  uint32_t Value180;
  uint32_t Values184[2];
  uint32_t Value192;
  uint16_t DefectivePixels[30];
  DeviceTableBlock FirstTable;
  uint8_t Byte16647;
  uint32_t Value16648;
  DeviceTableBlock SecondTable;
  uint32_t ThirdTable[4096];
  uint8_t Byte49427;
  MeasConfig StandaloneMeasConfig;
  uint16_t Value49469;
  uint8_t Unconverted49471[12];  // three 32-bit values kept in their byte order
  uint32_t Values49483[3][5];
  uint8_t Byte49543;
  uint32_t Value49544;
  uint32_t Values49548[2];
  uint32_t Values49556[2];
  uint32_t Values49564[2];
  uint32_t Values49572[10];
  uint32_t Values49612[10];
  uint8_t Tail[13832];
} DeviceConfig;

// One entry of the device list (HMQ_GetList).
typedef struct DeviceIdentity {
  char SerialNumber[10];  // zero-terminated
  char FriendlyName[64];  // zero-terminated
  uint8_t Status;         // DeviceStatus
} DeviceIdentity;

// A version word as text "nnn.nnn.nnn.nnn", byte 15 zero.
typedef struct VersionString {
  char Text[16];
} VersionString;

#pragma pack(pop)

#endif
