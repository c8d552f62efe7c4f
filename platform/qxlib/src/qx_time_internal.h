// Declarations shared by the time, locale, user-name and key-file modules (and by other
// modules that store or compute times). Nothing here is exported.
#ifndef QX_TIME_INTERNAL_H
#define QX_TIME_INTERNAL_H

#include "qxlib.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace qx {

// ---- Calendar (time.cpp) ---------------------------------------------------------------

struct CivilDate {
  int32_t year;   // 1..9999
  int32_t month;  // 1..12
  int32_t day;    // 1..31
};

bool is_leap_year(int32_t year);
int32_t days_in_month(int32_t year, int32_t month);
// True when the date exists in years 1..9999.
bool civil_valid(const CivilDate& d);
// Day number of a valid date (1 = 0001-01-01).
uint32_t day_from_civil(const CivilDate& d);
// The date of a day number 1..QX_TIME_MAX_DAY.
CivilDate civil_from_day(uint32_t day);
// 1 = Sunday .. 7 = Saturday, for a day number >= 1.
int32_t weekday_of_day(uint32_t day);

bool time_valid(const QXTIME& t);
bool time_has_date(const QXTIME& t);
bool time_has_ticks(const QXTIME& t);
// Position on one line of hundredths: day * QX_TICKS_PER_DAY + ticks, a missing time of day
// counting as midnight. Used for durations.
int64_t time_timeline(const QXTIME& t);

// The current local time; also what QxTimeNow gives.
QXTIME time_now();

// ---- Locale (intl.cpp) -----------------------------------------------------------------

// The block QxGetIntlSettings gives, with its status.
QXSTATUS intl_current(QXINTL* intl);

// ---- Names and the current user (user.cpp) ---------------------------------------------

// Checks a canonical or flat name and writes it with upper-case keys.
QXSTATUS name_canonicalize(const std::string& name, std::string* canonical);
// Makes an ID current for the process (after its password was proven).
void user_set_current(const std::string& user_name, const std::string& id_path);
// Drops the ID made current, so the configured user applies again. The process module
// should call this when the last reference ends.
void user_forget_current();

// ---- ID files (keyfile.cpp) ------------------------------------------------------------

// The user name an ID file holds, without proving a password.
QXSTATUS keyfile_read_user(const std::string& path, std::string* user_name);

// ---- Hashing and secrets (sha256.cpp) --------------------------------------------------

struct Sha256 {
  uint32_t state[8];
  uint64_t length;  // bytes hashed so far
  unsigned char block[64];
  std::size_t used;
};
constexpr std::size_t kSha256Size = 32;

void sha256_init(Sha256* s);
void sha256_update(Sha256* s, const void* data, std::size_t size);
void sha256_final(Sha256* s, unsigned char out[kSha256Size]);  // wipes the state
void sha256(const void* data, std::size_t size, unsigned char out[kSha256Size]);
void hmac_sha256(const void* key, std::size_t key_size, const void* data, std::size_t size,
                 unsigned char out[kSha256Size]);
void pbkdf2_hmac_sha256(const void* password, std::size_t password_size, const void* salt,
                        std::size_t salt_size, uint32_t iterations, unsigned char* out,
                        std::size_t out_size);

// Overwrites memory in a way the compiler keeps.
void secure_wipe(void* data, std::size_t size);
// Compares without an early exit, so the time taken says nothing about where they differ.
bool constant_time_equal(const void* a, const void* b, std::size_t size);
// Fills out from the system's cryptographic random source; false when it gives nothing.
bool random_bytes(void* out, std::size_t size);

}  // namespace qx

#endif  // QX_TIME_INTERNAL_H
