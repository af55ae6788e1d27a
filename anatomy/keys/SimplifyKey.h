#pragma once

#include <string>

namespace Kestrion::Keys
{
/// The readable label of a dotted key text, for menus and table columns: every "Kestrion." is
/// removed, leading blanks are skipped, the first character is capitalised, each "." becomes
/// " -> " and each further capital not right after a "." becomes a blank and its lower-case form.
/// "Kestrion.Heart.LeftVentricle.Myocardium" gives "Heart -> Left ventricle -> Myocardium".
/// A text that is empty or only blanks once "Kestrion." is removed comes back as it is then.
/// Accepts any text.
std::string simplifyKey(const std::string& key);
}
