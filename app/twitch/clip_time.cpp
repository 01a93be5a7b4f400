// The clip-time rule and the query's start time. Every step of the rule runs in checked signed
// 64-bit arithmetic: a text whose numbers would overflow anywhere fails like any other bad text.

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/twitch/clip_check.hpp"

namespace montaro::twitch {

namespace {

using Number = std::optional<std::int64_t>;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// An optional sign, at least one digit and nothing else, within signed 64 bits.
Number read_number(std::string_view text) {
  // std::from_chars takes a leading minus but no plus, so the plus is dropped by hand.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  const std::size_t first_digit = !text.empty() && text.front() == '-' ? 1 : 0;
  // Refuses the empty text and a lone sign before the digit is looked at, so the index stays in
  // range.
  if (text.size() <= first_digit || !is_digit(text[first_digit])) return std::nullopt;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The error covers numbers beyond 64 bits; the check of the end covers trailing text, as in
  // "12x".
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// An empty operand or an overflow gives an empty result, and so do sub and mul. Steps can thus be
// chained and tested once at the end.
Number add(Number a, Number b) {
  std::int64_t sum = 0;
  if (!a || !b || __builtin_add_overflow(*a, *b, &sum)) return std::nullopt;
  return sum;
}
Number sub(Number a, Number b) {
  std::int64_t difference = 0;
  if (!a || !b || __builtin_sub_overflow(*a, *b, &difference)) return std::nullopt;
  return difference;
}
Number mul(Number a, std::int64_t b) {
  std::int64_t product = 0;
  if (!a || __builtin_mul_overflow(*a, b, &product)) return std::nullopt;
  return product;
}

// Division and remainder toward minus infinity, for positive divisors.
std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - (a % b < 0 ? 1 : 0); }
// Pairs with floor_div so that a equals quotient * b + rest, with rest from 0 to b - 1: for -1 and
// 400 they give -1 and 399.
std::int64_t floor_mod(std::int64_t a, std::int64_t b) {
  const std::int64_t rest = a % b;
  return rest < 0 ? rest + b : rest;
}

// Gives at least one piece, and empty ones between neighbouring separators. A date with a leading
// minus therefore has an empty first piece, which read_number refuses.
std::vector<std::string_view> split(std::string_view text, char at) {
  std::vector<std::string_view> pieces;
  for (;;) {
    const std::size_t found = text.find(at);
    pieces.push_back(text.substr(0, found));
    if (found == std::string_view::npos) return pieces;
    text.remove_prefix(found + 1);
  }
}

// Days from 1970-01-01 in the proleptic Gregorian calendar; month and day need no range.
Number days_from_civil(std::int64_t year, std::int64_t month, std::int64_t day) {
  // Years are counted from March, so January and February belong to the year before and a leap day
  // comes last in its year.
  const Number y = month <= 2 ? sub(year, 1) : Number(year);
  if (!y) return std::nullopt;
  const std::int64_t era = floor_div(*y, 400);
  const std::int64_t yoe = floor_mod(*y, 400);  // 0 to 399, so nothing here overflows
  // March becomes 0 and February 11. The inner remainder comes first so that adding 9 can't
  // overflow for a huge month. Month 13 of 2024 becomes 10 in the year from March 2024, which is
  // January 2025.
  const std::int64_t shifted_month = floor_mod(floor_mod(month, 12) + 9, 12);
  const Number doy = sub(add((153 * shifted_month + 2) / 5, day), 1);
  const Number doe = add(365 * yoe + yoe / 4 - yoe / 100, doy);
  // An era of 400 years has 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01.
  // For 1970-01-01 the era is 4 and doe 135080: 584388 + 135080 - 719468 = 0.
  return sub(add(mul(era, 146097), doe), 719468);
}

// Cuts the text at "T", takes the zone off the end of the time and the fraction off the seconds,
// then adds it all up as milliseconds since 1970. Fields have no range check: hour 25 runs on into
// the next day.
Number clip_time(std::string_view text) {
  const std::size_t t = text.find('T');
  if (t == std::string_view::npos) return std::nullopt;
  const std::vector<std::string_view> date = split(text.substr(0, t), '-');
  const std::string_view time = text.substr(t + 1);
  if (date.size() < 3) return std::nullopt;
  const Number year = read_number(date[0]);
  const Number month = read_number(date[1]);
  const Number day = read_number(date[2]);
  // These three are dereferenced below, so they must be tested here; hour, minute and second may
  // stay empty, because the sums pass that on.
  if (!year || !month || !day) return std::nullopt;

  Number zone = 0;
  std::string_view clock_text;
  if (!time.empty() && time.back() == 'Z') {
    clock_text = time.substr(0, time.size() - 1);
  } else {
    // The last sign starts the offset, which must contain a colon: "+02:00" is read, "+0200" is
    // refused.
    const std::size_t sign = time.find_last_of("+-");
    if (sign == std::string_view::npos) return std::nullopt;
    const std::string_view offset = time.substr(sign + 1);
    const std::size_t colon = offset.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const Number east = add(mul(read_number(offset.substr(0, colon)), 3600),
                            mul(read_number(offset.substr(colon + 1)), 60));
    // zone is what has to be added to reach UTC, the reverse of the written sign: "+02:00" gives
    // -7200, so 10:00 becomes 08:00.
    zone = time[sign] == '-' ? east : sub(0, east);
    clock_text = time.substr(0, sign);
  }
  if (!zone) return std::nullopt;

  const std::size_t dot = clock_text.find('.');
  const std::string_view fraction =
      dot == std::string_view::npos ? std::string_view() : clock_text.substr(dot + 1);
  const std::vector<std::string_view> clock = split(clock_text.substr(0, dot), ':');
  if (clock.size() < 3) return std::nullopt;
  const Number hour = read_number(clock[0]);
  const Number minute = read_number(clock[1]);
  const Number second = read_number(clock[2]);

  Number millis = 0;
  if (!fraction.empty()) {
    // Cut to three digits, then filled up on the right, so ".5" is 500 ms and ".1239" is 123 ms.
    std::string padded(fraction.substr(0, 3));
    padded.resize(3, '0');
    millis = read_number(padded);
  }

  const Number days = days_from_civil(*year, *month, *day);
  const Number seconds =
      add(add(add(add(mul(days, 86400), mul(hour, 3600)), mul(minute, 60)), second), zone);
  const Number result = add(mul(seconds, 1000), millis);
  return result;
}

// Fills up on the left and leaves longer numbers whole, so a year above 9999 isn't cut.
std::string padded_number(std::int64_t value, std::size_t width) {
  std::string digits = std::to_string(value);
  if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
  return digits;
}

}  // namespace

// A text that can't be read gives 0, the same value as the start of 1970; callers can't tell the
// two apart.
std::int64_t clip_time_ms(std::string_view text) { return clip_time(text).value_or(0); }

std::string clip_query_time(std::int64_t unix_ms) {
  // Hinnant's civil-from-days; any 64-bit ms gives a day count far inside its range.
  const std::int64_t seconds = floor_div(unix_ms, 1000);
  // Rounding down keeps times before 1970 right: -1 ms is second -1, day -1 and second 86399 of
  // it, so 1969-12-31T23:59:59Z.
  const std::int64_t days = floor_div(seconds, 86400);
  const std::int64_t of_day = floor_mod(seconds, 86400);
  const std::int64_t z = days + 719468;
  const std::int64_t era = floor_div(z, 146097);
  const std::int64_t doe = floor_mod(z, 146097);
  // Takes out the leap days passed so far, so that dividing by 365 gives the year of the era. For
  // 1970-01-01, doe 135080 gives (135080 - 92 + 3 - 0) / 365 = 369.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
  // mp counts from March: 0 to 9 are March to December, 10 and 11 are January and February, which
  // the next line moves into the following calendar year.
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  // The sign stays outside the padding: year -1 is "-0001".
  const std::string year_text = year < 0 ? "-" + padded_number(-year, 4) : padded_number(year, 4);
  return year_text + "-" + padded_number(month, 2) + "-" + padded_number(day, 2) + "T" +
         padded_number(of_day / 3600, 2) + ":" + padded_number(of_day / 60 % 60, 2) + ":" +
         padded_number(of_day % 60, 2) + "Z";
}

}  // namespace montaro::twitch
