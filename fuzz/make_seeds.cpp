// Writes seed files for the parsers whose formats have no fixture in tests/data, made
// by the library's own writers: a working-image dump, a Qoz file, an old-format Qoz file
// (through the tests' encoder of that format) and a meta XML document, each of a small
// picture. Usage: fuzz_make_seeds <folder>

#include "fuzz_support.h"

#include "image/internal_dump.h"
#include "image/internal_image.h"
#include "io/front_end.h"
#include "runtime/meta/meta_adapter.h"
#include "runtime/meta/meta_xml.h"
#include "runtime/task_controller.h"

#include "core/qoz/old_format/old_format_encoder.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>

namespace {

void write(const std::filesystem::path& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    nvt_fuzz::start();
    const std::filesystem::path folder(argv[1]);
    std::filesystem::create_directories(folder);

    qel::image::_internal_image image(24, 17, -30.f);
    for (int i = 0; i < 24 * 17; ++i) {
        image.chnb().data()[i] = -20.f + 0.05f * float(i % 97);
        image.chne().data()[i] = 0.1f * std::sin(0.3f * float(i));
        image.chnf().data()[i] = 0.1f * std::cos(0.2f * float(i));
    }
    image.get_meta().set("Comment", qel::image::make_string_tag(L"seed"));

    std::ostringstream dump(std::ios::binary);
    qel::image::write_internal_dump(dump, image);
    write(folder / "seed.bin", dump.str());

    std::ostringstream qoz(std::ios::binary);
    qel::_config_params params;
    params.set_wstring("format", L"qoz");
    qel::io::write_output(image, qoz, params, qel::dummy_task_controller);
    write(folder / "seed.qoz", qoz.str());
    write(folder / "seed_old_format.qoz", old_format_test::write_file(old_format_test::encode(image), image));

    std::ostringstream xml;
    qel::image::write_meta_xml(image.get_meta(), xml);
    write(folder / "seed.xml", xml.str());
    return 0;
}
