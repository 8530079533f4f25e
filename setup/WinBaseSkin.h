// The window base's values for this program (see common/winbase/WinBaseEx.h).
#pragma once

#include "Product.h"
#include "WinBaseSkinOf.h"

using WinBaseSkin =
    TWinBaseSkin<Product::kSetupSkinFolder, Product::kSetupSkinZip, Product::kSetupSkinResId, Product::kSetupIconId>;
