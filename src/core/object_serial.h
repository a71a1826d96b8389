#pragma once
// A number that tells apart every graph and hierarchy the process has held.
// Every construction, copy, move and assignment draws a fresh number (a move
// renumbers its emptied source too), and numbers are never reused, so a
// result remembered for a pair of numbers can never be mistaken for another
// pair of objects, even at a reused address.

#include <cstdint>

namespace tovrin {

class ObjectSerial {
public:
    ObjectSerial() : value_(next()) {}
    ObjectSerial(const ObjectSerial&) : value_(next()) {}
    ObjectSerial(ObjectSerial&& other) noexcept : value_(next()) { other.value_ = next(); }
    ObjectSerial& operator=(const ObjectSerial&) {
        value_ = next();
        return *this;
    }
    ObjectSerial& operator=(ObjectSerial&& other) noexcept {
        value_ = next();
        other.value_ = next();
        return *this;
    }
    uint64_t value() const { return value_; }

private:
    static uint64_t next() noexcept;
    uint64_t value_;
};

}  // namespace tovrin
