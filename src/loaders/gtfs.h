#pragma once
// GTFS static feeds: one node per stop, one arc per pair of stops some trip
// serves one after the other, weighted by the mean scheduled travel time in
// seconds, with a capacity in persons per hour from service frequency and the
// vehicle size of the route's mode.

#include <cstdint>
#include <istream>
#include <string>
#include <vector>

#include "loaders/loaded_network.h"

namespace tovrin {

// Persons per vehicle by mode; each must be finite (std::invalid_argument
// from load_gtfs_network, before any file is read).
struct GtfsCapacityModel {
    double bus = 60.0;
    double tram = 180.0;
    double subway = 1000.0;
    double rail = 800.0;
    double ferry = 400.0;
    double lift = 40.0;
    double other = 60.0;
};

struct GtfsConfig {
    std::string dir;
    GtfsCapacityModel capacity_model;
    // Service window over which a trip without frequencies is spread; 0 or
    // less (or NaN) counts as 18.
    double window_hours = 18.0;
};

LoadedNetwork load_gtfs_network(const GtfsConfig& config);

// "H:MM:SS" with hours of 24 and more, one-digit hours and empty groups
// (0); seconds after midnight, false when malformed or beyond 32 bits.
bool parse_gtfs_time(const std::string& text, int32_t& seconds);

// A buffered reader of quoted comma-separated records: a quoted field may
// hold commas, line feeds and doubled quotes; carriage returns outside
// quotes are dropped.
class GtfsCsvReader {
public:
    explicit GtfsCsvReader(std::istream& in) : in_(in), buffer_(1 << 16) {}
    // False only when the input is exhausted before the record starts. The
    // last field is always present, so a blank line gives one empty field.
    bool read_row(std::vector<std::string>& fields);

private:
    int next() {
        if (pos_ == len_ && !refill()) return -1;
        return static_cast<unsigned char>(buffer_[pos_++]);
    }
    int peek() {
        if (pos_ == len_ && !refill()) return -1;
        return static_cast<unsigned char>(buffer_[pos_]);
    }
    bool refill();

    std::istream& in_;
    std::vector<char> buffer_;
    std::size_t pos_ = 0;
    std::size_t len_ = 0;
};

}  // namespace tovrin
