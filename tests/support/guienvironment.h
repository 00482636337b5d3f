#pragma once

#include <QGuiApplication>
#include <gtest/gtest.h>

#include <memory>

namespace quillory::test {

// A QGuiApplication for the whole test program, for tests that render text
// (fonts need one) but show no window.
class GuiEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        static int argc = 1;
        static char name[] = "quillory-test";
        static char* argv[] = {name, nullptr};
        m_app = std::make_unique<QGuiApplication>(argc, argv);
    }
    void TearDown() override { m_app.reset(); }

private:
    std::unique_ptr<QGuiApplication> m_app;
};

// In one test file of a program: [[maybe_unused]] const auto* env = addGuiEnvironment();
inline ::testing::Environment* addGuiEnvironment()
{
    return ::testing::AddGlobalTestEnvironment(new GuiEnvironment);
}

} // namespace quillory::test
