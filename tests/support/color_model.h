#pragma once
// The colour model for a test suite, started once before its first test and stopped after its
// last. Test programs link the libraries of the suites they use: qel_color for
// color_model_suite, qel_image too for working_model_suite.

#include "color/conv_map.h"
#include "color/locus.h"
#include "image/internal_image.h"

#include <gtest/gtest.h>

namespace nvt_test {

/// The spectral-locus table and the colour-conversion engine for the whole suite.
class color_model_suite : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        qel::utils::locus::initialize();
        qel::color::initialize_conversions();
    }
    static void TearDownTestSuite()
    {
        qel::color::finalize_conversions();
        qel::utils::locus::finalize();
    }
};

/// The colour model and the working space's "qoz" descriptor for the whole suite.
class working_model_suite : public color_model_suite {
protected:
    static void SetUpTestSuite()
    {
        color_model_suite::SetUpTestSuite();
        qel::image::create_qoz_colorspace();
    }
    static void TearDownTestSuite()
    {
        qel::image::free_qoz_colorspace();
        color_model_suite::TearDownTestSuite();
    }
};

} // namespace nvt_test
