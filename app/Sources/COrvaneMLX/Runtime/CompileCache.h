#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "COrvaneMLX/Runtime/Array.h"

namespace orvane::mlx {

using ArrayFunction = std::function<std::vector<Array>(const std::vector<Array>&)>;

// The process-wide register of compiled functions by id. An entry holds the function and the
// input signature (element types and shapes) it was last traced with; a call with another
// signature traces it anew, as a shape-specialised compiler would.
class CompileCache {
public:
    struct Entry {
        ArrayFunction function;
        bool shapeless = false;
        std::vector<Array> constants;
        std::optional<std::vector<std::pair<Dtype, Shape>>> signature;
        std::size_t traces = 0;
    };

    std::shared_ptr<Entry> insert(std::uintptr_t id, std::shared_ptr<Entry> entry);
    void erase(std::uintptr_t id);
    bool contains(std::uintptr_t id) const;
    std::size_t size() const;
    // How often the entry under `id` was traced; 0 when there is none.
    std::size_t traces(std::uintptr_t id) const;

private:
    mutable std::mutex mutex_;
    std::map<std::uintptr_t, std::shared_ptr<Entry>> entries_;
};

// The process-wide cache (never released; hand out weak references to it).
std::shared_ptr<CompileCache> compile_cache();

// Registers `function` under `id` and returns its compiled form. Registering an id again
// replaces the earlier entry.
ArrayFunction compile(ArrayFunction function, std::uintptr_t id, bool shapeless = false,
                      std::vector<Array> constants = {});
void compile_erase(CompileCache& cache, std::uintptr_t id);
void compile_erase(std::uintptr_t id);

}  // namespace orvane::mlx
