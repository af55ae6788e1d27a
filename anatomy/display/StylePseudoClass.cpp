/*
 * Defines each pseudo-class text beside its negation, which is the same text with "!" in front.
 * Static initialisers in other source files must not read these strings, since they may not be
 * constructed yet.
 */
#include "anatomy/display/StylePseudoClass.h"

namespace Kestrion::AnatomyPlugin
{
const std::string StylePseudoClass::Focus = "focus";
const std::string StylePseudoClass::NotFocus = "!focus";
const std::string StylePseudoClass::Selected = "selected";
const std::string StylePseudoClass::NotSelected = "!selected";
const std::string StylePseudoClass::AnySelected = "any-selected";
const std::string StylePseudoClass::NotAnySelected = "!any-selected";
const std::string StylePseudoClass::Is2D = "is2d";
const std::string StylePseudoClass::NotIs2D = "!is2d";
const std::string StylePseudoClass::Projective = "projective";
const std::string StylePseudoClass::NotProjective = "!projective";
}
