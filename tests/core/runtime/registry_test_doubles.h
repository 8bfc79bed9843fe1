#pragma once
// Test doubles shared by the driver registry and transform driver tests: a subdriver that only describes
// itself, a log capture over NVT_LOG_FILE, and a translation catalogue that records what it was asked.

#include "runtime/common_driver.h"
#include "runtime/intl.h"
#include "runtime/logger.h"
#include "support/log_capture.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace registry_test {

/// A subdriver that describes itself with a fixed name and aliases and counts its destruction.
class _named_subdriver : public qel::common_driver::_common_subdriver {
public:
    _named_subdriver(std::string name, qel::_config_node::alias_set aliases = {}, std::atomic<int>* destroyed = nullptr)
        : name_(std::move(name))
        , aliases_(std::move(aliases))
        , destroyed_(destroyed)
    {
    }
    ~_named_subdriver() override
    {
        if (destroyed_)
            ++*destroyed_;
    }
    qel::_config_node describe() const override { return qel::_config_node(name_, "test subdriver", aliases_); }

private:
    std::string name_;
    qel::_config_node::alias_set aliases_;
    std::atomic<int>* destroyed_;
};

/// Logging to a private file for the lifetime of the object, as start-up and shut-down do.
using _log_capture = nvt_test::log_capture;

/// A catalogue that answers from a table of (domain, identifier) and records every request.
class _table_catalogue : public qel::intl::_gettext_provider {
public:
    using table = std::map<std::pair<std::string, std::string>, std::string>;
    explicit _table_catalogue(table entries, std::vector<std::string>* asked_domains)
        : entries_(std::move(entries))
        , asked_(asked_domains)
    {
    }
    std::string translate(const char* domain, const char* identifier) const override
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            asked_->push_back(domain);
        }
        auto found = entries_.find({ domain, identifier });
        return found != entries_.end() ? found->second : std::string(identifier);
    }

private:
    table entries_;
    std::vector<std::string>* asked_;
    mutable std::mutex mutex_;
};

} // namespace registry_test
