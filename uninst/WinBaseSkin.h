// The window base's values for this program (see common/winbase/WinBaseEx.h).
#pragma once

#include "Product.h"
#include "WinBaseSkinOf.h"

using WinBaseSkin = TWinBaseSkin<Product::kUninstSkinFolder, Product::kUninstSkinZip, Product::kUninstSkinResId,
                                 Product::kUninstIconId>;
