#pragma once
// One record per type, registered once and looked up by type for the rest of the run.

#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

namespace dunekit::shell {

class ManagedState {
  public:
    // Registers the record; returns false and discards it when one of this type is already registered.
    template <class T>
    bool manage(std::shared_ptr<T> record) {
        std::lock_guard lock(mutex_);
        return records_.try_emplace(std::type_index(typeid(T)), std::move(record)).second;
    }

    template <class T>
    std::shared_ptr<T> get() const {
        std::lock_guard lock(mutex_);
        const auto found = records_.find(std::type_index(typeid(T)));
        if (found == records_.end()) return nullptr;
        return std::static_pointer_cast<T>(found->second);
    }

  private:
    mutable std::mutex mutex_;
    std::unordered_map<std::type_index, std::shared_ptr<void>> records_;
};

}  // namespace dunekit::shell
