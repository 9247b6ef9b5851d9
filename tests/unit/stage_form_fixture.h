// The stage-select form as the product loads it, from its real layout and
// pictures, laid out at 96 DPI with the fixed measurer.
#pragma once

#include <gtest/gtest.h>

#include "Unit1.h"
#include "fakes.h"
#include "forms/core/form_loader.h"

namespace testing_support {

class LoadedStageForm : public ::testing::Test {
 protected:
  void SetUp() override {
    SourceTreeResources resources;
    const forms::LoadResult loaded = forms::LoadForm(form, resources);
    ASSERT_TRUE(loaded.ok) << loaded.error;
    form.LayOut(96, measurer);
  }

  TForm1 form;
  FixedMeasurer measurer;
};

}  // namespace testing_support
