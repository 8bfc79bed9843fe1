#include "runtime/process_values.h"

#include <memory>

namespace qel {

namespace {

// Written only during start-up and shut-down, while no other thread uses the library.
std::unique_ptr<std::string> g_software_name;

} // namespace

std::string get_version()
{
    return "6.0.5407";
}

void create_software_name()
{
    if (!g_software_name)
        g_software_name = std::make_unique<std::string>();
}

void set_software_name(const std::string& name)
{
    if (g_software_name)
        *g_software_name = name;
    else
        g_software_name = std::make_unique<std::string>(name);
}

std::string get_software_name()
{
    return g_software_name ? *g_software_name : std::string();
}

void free_software_name()
{
    g_software_name.reset();
}

} // namespace qel
