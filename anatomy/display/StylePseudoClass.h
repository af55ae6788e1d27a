#pragma once

#include <string>

namespace Kestrion::AnatomyPlugin
{
/// The pseudo-class texts that the display code gives drawn elements and that selectors test
/// (":focus", ":!selected", ...). A "!" entry holds when the name after it is absent.
class StylePseudoClass
{
public:
	StylePseudoClass() = default;
	StylePseudoClass(const StylePseudoClass&) = default;
	StylePseudoClass& operator=(const StylePseudoClass&) { return *this; }
	StylePseudoClass& operator=(StylePseudoClass&&) { return *this; }

	static const std::string Focus;
	static const std::string NotFocus;
	static const std::string Selected;
	static const std::string NotSelected;
	static const std::string AnySelected;
	static const std::string NotAnySelected;
	static const std::string Is2D;
	static const std::string NotIs2D;
	static const std::string Projective;
	static const std::string NotProjective;
};
}
