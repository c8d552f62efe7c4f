// The connection's numeric settings, taken from the connection string at connect.
#pragma once

#include <cstdint>

struct ConnectionSettings {
  uint16_t maxSubquery;
  uint16_t maxStmtLen;
  uint16_t maxRels;
  uint16_t maxVarcharLen;
  uint32_t keepTempIdx;
  uint16_t maxLongVarcharLen;
  uint16_t showImplicitFlds;
  int32_t threadTimeout;  // milliseconds; -1 means no limit
  uint32_t mapSpecialChars;
};
