#include "loaders/loaded_network.h"

#include <stdexcept>

#include "core/csr_builder.h"
#include "core/file_access.h"

namespace tovrin {

LoadedNetwork build_loaded_network(uint32_t num_nodes, ArcList arcs, std::vector<Coord> coords, const char* who) {
    const CsrLayout layout = csr_layout(num_nodes, arcs.sources, who);
    std::vector<uint32_t> targets = scatter_to_csr(layout, std::move(arcs.targets));
    std::vector<double> weights = scatter_to_csr(layout, std::move(arcs.weights));
    std::vector<double> capacities = scatter_to_csr(layout, std::move(arcs.capacities));
    auto graph = std::make_unique<ArrayGraph>(layout.offsets, std::move(targets), std::move(weights), std::move(coords));
    return {std::move(graph), std::move(capacities)};
}

std::ifstream open_loader_file(const std::string& path, const std::string& open_error) {
    try {
        return open_for_reading(path, true);
    } catch (const std::runtime_error&) {
        throw std::runtime_error(open_error + path);
    }
}

std::string read_all(std::ifstream& in) {
    std::string text;
    // Regular files are read in one piece; anything else in chunks.
    const std::streampos start = in.tellg();
    if (start != std::streampos(-1) && in.seekg(0, std::ios::end)) {
        const std::streampos end = in.tellg();
        in.seekg(start);
        if (end != std::streampos(-1) && end >= start) text.reserve(static_cast<std::size_t>(end - start));
    }
    in.clear();
    std::string chunk(1 << 20, '\0');
    while (in.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || in.gcount() > 0)
        text.append(chunk.data(), static_cast<std::size_t>(in.gcount()));
    return text;
}

}  // namespace tovrin
