#pragma once

// The sheet of 50 extra rules that the display benchmarks add to the default sheets: a mix of
// identifier, attribute, element and pseudo-class selectors, and of colour, alpha and width
// declarations.
#include "anatomy/display/StyleSheet.h"
#include "host/core/Properties.h"

#include <string>

namespace Kestrion::AnatomyPlugin
{
inline StyleSheet extraRulesSheet()
{
	StyleSheet sheet("extra");
	for (int i = 0; i < 50; ++i)
	{
		const std::string n = std::to_string(i);
		std::string text;
		switch (i % 5)
		{
		case 0: text = "Meshes#structure" + n; break;
		case 1: text = "*[group=\"g" + n + "\"]"; break;
		case 2: text = "Keypoints/point" + n + ":focus"; break;
		case 3: text = "*[[label=\"" + n + "\"]]"; break;
		default: text = "Meshes#structure" + n + ",PointClouds:!selected"; break;
		}
		sheet.appendOrModify(Selector::parse(text), [i](Properties& p) {
			p.setParamText(i % 2 ? "color" : "color_surface", i % 3 ? "#336699" : "steelblue");
			p.setParamText("alpha", i % 4 ? "-10%" : "0.8");
			p.setParam("line_width", 1.5);
		});
	}
	return sheet;
}
}
