#pragma once

#include "ScopedDevService.h"

#include <gtest/gtest.h>

#include <memory>

namespace ferrow::dev {

// GoogleTest fixture: a fresh service with the demo data for every test.
//
//   class SignInTest : public ferrow::dev::DevServiceFixture {};
//   TEST_F(SignInTest, ...) { ... devService().apiBaseUrl() ... devService().log() ... }
class DevServiceFixture : public ::testing::Test
{
protected:
    // Override to add routes or data before the service starts.
    virtual ScopedDevService::Options devServiceOptions() { return {}; }

    void SetUp() override { m_devService = std::make_unique<ScopedDevService>(devServiceOptions()); }
    void TearDown() override { m_devService.reset(); }

    ScopedDevService &devService() { return *m_devService; }

private:
    std::unique_ptr<ScopedDevService> m_devService;
};

} // namespace ferrow::dev
