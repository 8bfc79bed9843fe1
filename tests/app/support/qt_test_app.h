#pragma once
// A QApplication for the widget tests, made once before the first test and a message
// handler that records every Qt warning so a test can fail on any.

#include <QApplication>
#include <QStringList>

#include <gtest/gtest.h>

namespace hdrz_test {

/// Messages of type warning, critical or fatal seen since the last take.
QStringList takeQtWarnings();

/// Creates the QApplication (offscreen unless QT_QPA_PLATFORM says otherwise) and
/// installs the recording message handler; call from a test environment.
class QtAppEnvironment : public ::testing::Environment {
public:
    void SetUp() override;
    void TearDown() override;
};

} // namespace hdrz_test
