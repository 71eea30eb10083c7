#include "desktop/foundation/i18n.h"

#include <gtest/gtest.h>

namespace mirast::desktop {
namespace {

TEST(InterfaceLanguage, LanguageNamesAreFixed)
{
    EXPECT_EQ(languageName("en"), QStringLiteral("English"));
    EXPECT_EQ(languageName("zh_TW"), QStringLiteral("繁體中文"));
    EXPECT_EQ(languageName("zh_CN"), QStringLiteral("简体中文"));
    EXPECT_EQ(languageName("EN"), QStringLiteral("简体中文"));
}

} // namespace
} // namespace mirast::desktop
