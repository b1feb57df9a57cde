/*
 * Keeps a process-wide map from kernel name to factory, guarded by one mutex.
 */
#include <mutex>

#include "COrvaneMLX/Runtime/Kernel.h"

namespace orvane::mlx {

namespace {
struct Registry {
    std::mutex mutex;
    std::map<std::string, KernelFactory> factories;
};
// Built on first use, so registrations made during static initialisation in other source files
// find it ready.
Registry& registry() {
    static Registry r;
    return r;
}
}  // namespace

void registerKernel(const std::string& name, KernelFactory factory) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.factories[name] = std::move(factory);
}

const KernelFactory* findKernel(const std::string& name) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.factories.find(name);
    // Map nodes do not move, so the pointer survives the registration of other names.
    return it == r.factories.end() ? nullptr : &it->second;
}

}  // namespace orvane::mlx
