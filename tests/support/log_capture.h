#pragma once
// The library log written to a private file for a test's lifetime, as start-up and shut-down
// write it. Test programs that include this link qel_runtime.

#include "runtime/logger.h"
#include "support/test_support.h"

#include <cstddef>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace nvt_test {

/// Logging to a private file (NVT_LOG_FILE) for the lifetime of the object; image dumps off.
class log_capture {
public:
    log_capture()
        : path_(dir_ / "core.log")
        , file_("NVT_LOG_FILE", path_.c_str())
        , dumps_("NVT_DUMP_DIR", nullptr)
    {
        qel::utils::logger::init_logger();
        skip_ = lines().size(); // the logger's own start line
    }
    ~log_capture() { qel::utils::logger::remove_logger(); }
    log_capture(const log_capture&) = delete;
    log_capture& operator=(const log_capture&) = delete;

    /// The lines written since the capture started, each without its time stamp
    /// ("Www Mmm dd hh:mm:ss yyyy: "), so with their image fields ("- - - " for none).
    std::vector<std::string> texts() const
    {
        std::vector<std::string> all = lines();
        std::vector<std::string> result;
        for (std::size_t i = skip_; i < all.size(); ++i)
            result.push_back(all[i].size() >= k_stamp ? all[i].substr(k_stamp) : all[i]);
        return result;
    }

    /// texts() without the empty image fields of lines that name no image.
    std::vector<std::string> messages() const
    {
        std::vector<std::string> result = texts();
        for (std::string& text : result)
            if (text.rfind(k_no_image, 0) == 0)
                text.erase(0, sizeof k_no_image - 1);
        return result;
    }

private:
    static constexpr std::size_t k_stamp = 26;
    static constexpr char k_no_image[] = "- - - ";

    std::vector<std::string> lines() const
    {
        std::vector<std::string> result;
        if (!std::filesystem::exists(path_))
            return result;
        std::istringstream in(read_file(path_));
        for (std::string line; std::getline(in, line);)
            result.push_back(line);
        return result;
    }

    temp_dir dir_;
    std::filesystem::path path_;
    scoped_env file_;
    scoped_env dumps_;
    std::size_t skip_ = 0;
};

} // namespace nvt_test
