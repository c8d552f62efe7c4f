// Ids of sqlcore's string table (sqlcore.rc) that the engine posts or loads by name.
#pragma once

#include <cstdint>

enum MessageId : uint16_t {
  MSG_INSUFFICIENT_MEMORY = 23001,
  MSG_FAILURE_TO_LOCK_MEMORY = 23002,
  MSG_NAME_TOO_LONG = 23003,
  MSG_INVALID_CHARACTER = 23004,
  MSG_UNDEFINED_SYMBOL = 23005,
  MSG_MISSING_STRING_TERMINATOR = 23006,
  MSG_TOO_MANY_EXPRESSIONS = 23054,   // 37000: the node arena is full
  MSG_INCORRECT_SYNTAX_NEAR = 23064,
  MSG_STRING_LITERAL_TOO_LONG = 23065,
  MSG_INTERNAL_OPTIMIZER_ERROR = 23201,
  MSG_INTERNAL_CODEGEN_ERROR = 23202,
  MSG_DRIVER_NOT_SUPPORTED = 23326,   // IM001
  MSG_GENERAL_ERROR_TEXT = 23341,     // "S1000: %s"
  MSG_SYNTAX_OR_ACCESS_42000 = 23324, // its SQLSTATE serves refused writes
  MSG_FUNCTION_SEQUENCE_ERROR = 23348, // S1010
  MSG_OPTION_TYPE_OUT_OF_RANGE = 23353, // S1092
  MSG_UNABLE_TO_SAVE_STACK = 23404,
  MSG_INIT_FAILED = 23407,
  MSG_THREAD_INIT_FAILED = 23408,
  MSG_THREAD_TIMED_OUT = 23409,
  MSG_UNABLE_TO_VALIDATE_USERID = 23412,
  MSG_FAILED_TO_SWITCH_ID = 23413,
  MSG_PLATFORM_ERROR = 23502,         // "Quillex API driver error: %s"
  MSG_NULL_DATABASE_HANDLE = 23504,
  MSG_TEMP_NAME_PREFIX = 23706,       // "$SQL_"
  MSG_DRIVER_PREFIX = 23850,
  MSG_SERVER_PREFIX = 23851,
};

// Messages from this id up carry the server prefix after the driver prefix.
constexpr uint16_t kFirstServerMessageId = 23500;

// Not a string id: a result variable preset to it means that nothing is to be posted.
constexpr uint16_t kNothingToPost = 23372;
