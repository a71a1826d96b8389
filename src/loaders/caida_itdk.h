#pragma once
// CAIDA Internet Topology Data Kit releases: routers from the .nodes file,
// links (two or more routers each) from the .links file, optional locations
// from the .nodes.geo file. Every link becomes unit-weight arcs both ways.

#include <cstdint>
#include <string>

#include "core/enum_members.h"
#include "loaders/loaded_network.h"

namespace tovrin {

// How a link of more than two nodes becomes node pairs.
enum class ItdkLinkExpansion : int32_t { CLIQUE = 0, STAR = 1 };

template <>
struct EnumMembers<ItdkLinkExpansion> {
    static constexpr const char* name = "ItdkLinkExpansion";
    static constexpr ItdkLinkExpansion last = ItdkLinkExpansion::STAR;
};

struct ItdkConfig {
    std::string nodes_path;
    std::string links_path;
    std::string nodes_geo_path;  // empty: no coordinates
    ItdkLinkExpansion expansion = ItdkLinkExpansion::CLIQUE;
    bool drop_placeholder_nodes = false;  // nodes with only placeholder addresses get no arcs
};

// The capacity list is always empty.
LoadedNetwork load_caida_itdk(const ItdkConfig& config);

// 0.0.0.0/8, multicast and reserved IPv4 (first octet 0 or >= 224) and IPv6
// multicast (ff...) stand for no real interface.
bool is_placeholder_address(const std::string& address);

}  // namespace tovrin
