#pragma once
// Images for the benchmark programs: decoding a file of the source tree, enlarging a scene to a
// camera's size, and a scratch folder for files a benchmark writes.

#include "bench_support.h"
#include "support/bilinear_enlarge.h"

#include "image/internal_image.h"
#include "io/front_end.h"
#include "runtime/channel.h"
#include "runtime/config_params.h"
#include "runtime/task_controller.h"

#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>

namespace nvt_bench {

/// The file named by environment variable `env` when it is set and not empty, otherwise
/// `relative` in the source tree.
inline std::filesystem::path file_or_env(const char* env, const std::string& relative)
{
    const char* value = std::getenv(env);
    return value && *value ? std::filesystem::path(value) : source_path(relative);
}

/// Decodes an image file through the core's input drivers (registered by the caller). Throws
/// std::runtime_error when the file cannot be opened.
inline std::unique_ptr<qel::image::_internal_image> load_image(
    const std::filesystem::path& file, const qel::_config_params& params = {})
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw std::runtime_error("can't open " + file.string());
    return qel::io::load_internal_image(qel::dummy_task_controller, params, in);
}

/// The three planes of `scene` enlarged to width × height, with the scene's noise level.
inline std::unique_ptr<qel::image::_internal_image> enlarged(
    const qel::image::_internal_image& scene, int width, int height)
{
    auto big = std::make_unique<qel::image::_internal_image>(width, height, scene.get_bnoise());
    nvt_test::enlarge_bilinear(scene.chnb(), big->chnb());
    nvt_test::enlarge_bilinear(scene.chne(), big->chne());
    nvt_test::enlarge_bilinear(scene.chnf(), big->chnf());
    return big;
}

/// A folder for the files a benchmark writes: the one environment variable `env` names (created,
/// and kept), otherwise (or with a null `env`) a new one in the temporary folder, removed with
/// the object.
class scratch_folder {
public:
    scratch_folder(const char* env, const std::string& prefix)
    {
        if (const char* dir = env ? std::getenv(env) : nullptr; dir && *dir) {
            path_ = dir;
            std::filesystem::create_directories(path_);
            return;
        }
        std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("can't create a temporary folder");
        path_ = pattern;
        owned_ = true;
    }
    ~scratch_folder()
    {
        if (owned_) {
            std::error_code ignored;
            std::filesystem::remove_all(path_, ignored);
        }
    }
    scratch_folder(const scratch_folder&) = delete;
    scratch_folder& operator=(const scratch_folder&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
    bool owned_ = false;
};

} // namespace nvt_bench
