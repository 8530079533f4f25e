// The window base's four values for one program (see WinBaseEx.h) as one
// type. Each program's own "WinBaseSkin.h" names it with its values from
// Product.h:
//   using WinBaseSkin = TWinBaseSkin<Product::kSetupSkinFolder, Product::kSetupSkinZip,
//                                    Product::kSetupSkinResId, Product::kSetupIconId>;
#pragma once

template <const wchar_t* SkinFolder, const wchar_t* ZipName, unsigned ZipResId, unsigned IconId>
struct TWinBaseSkin {
    static constexpr const wchar_t* kSkinFolder = SkinFolder;  // "SetupSkin\\"
    static constexpr const wchar_t* kZipName = ZipName;        // "SetupSkin.zip"
    static constexpr unsigned kZipResId = ZipResId;            // 105
    static constexpr unsigned kIconId = IconId;                // 104
};
