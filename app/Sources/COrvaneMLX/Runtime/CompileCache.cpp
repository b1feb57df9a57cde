/*
 * Wraps a function so that each call compares its inputs with a recorded signature, and registers
 * the wrapper's state under an id. compile shares one entry between the process-wide map and the
 * closure it returns, so traces counted by calls can be read through the map.
 */
#include "COrvaneMLX/Runtime/CompileCache.h"

namespace orvane::mlx {

namespace {

// Shapeless entries compare only the number of inputs and their element types: one recorded with
// shape [2, 3] also accepts [4] of the same type.
bool matches(const std::vector<std::pair<Dtype, Shape>>& signature, const std::vector<Array>& inputs, bool shapeless) {
    if (signature.size() != inputs.size()) return false;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        if (signature[i].first != inputs[i].dtype()) return false;
        if (!shapeless && signature[i].second != inputs[i].shape()) return false;
    }
    return true;
}

// Only records the signature and counts; the caller runs the function afterwards.
void trace(CompileCache::Entry& entry, const std::vector<Array>& inputs) {
    std::vector<std::pair<Dtype, Shape>> signature;
    signature.reserve(inputs.size());
    for (const Array& a : inputs) signature.emplace_back(a.dtype(), a.shape());
    entry.signature = std::move(signature);
    ++entry.traces;
}

}  // namespace

std::shared_ptr<CompileCache::Entry> CompileCache::insert(std::uintptr_t id, std::shared_ptr<Entry> entry) {
    std::lock_guard lock(mutex_);
    // A replaced entry lives on while an earlier compiled closure still holds it.
    entries_[id] = entry;
    return entry;
}

void CompileCache::erase(std::uintptr_t id) {
    std::shared_ptr<Entry> released;  // dropped outside the lock: it may own a whole model
    // Must stay declared after `released`: locals are destroyed in reverse order, so the mutex is
    // unlocked before the entry goes.
    std::lock_guard lock(mutex_);
    auto it = entries_.find(id);
    if (it == entries_.end()) return;
    released = std::move(it->second);
    entries_.erase(it);
}

bool CompileCache::contains(std::uintptr_t id) const {
    std::lock_guard lock(mutex_);
    return entries_.count(id) != 0;
}

std::size_t CompileCache::size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

std::size_t CompileCache::traces(std::uintptr_t id) const {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(id);
    return it == entries_.end() ? 0 : it->second->traces;
}

std::shared_ptr<CompileCache> compile_cache() {
    static const std::shared_ptr<CompileCache> cache = std::make_shared<CompileCache>();
    return cache;
}

ArrayFunction compile(ArrayFunction function, std::uintptr_t id, bool shapeless, std::vector<Array> constants) {
    auto entry = std::make_shared<CompileCache::Entry>();
    entry->function = std::move(function);
    entry->shapeless = shapeless;
    entry->constants = std::move(constants);
    compile_cache()->insert(id, entry);
    // The compiled form owns its entry, so it keeps working after the id is erased.
    return [entry](const std::vector<Array>& inputs) {
        // The first call traces because no signature is set yet. Only the latest signature is
        // kept, so alternating between two shapes traces on every call.
        if (!entry->signature || !matches(*entry->signature, inputs, entry->shapeless)) trace(*entry, inputs);
        return entry->function(inputs);
    };
}

void compile_erase(CompileCache& cache, std::uintptr_t id) { cache.erase(id); }

void compile_erase(std::uintptr_t id) { compile_erase(*compile_cache(), id); }

}  // namespace orvane::mlx
