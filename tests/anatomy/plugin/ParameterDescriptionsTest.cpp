// Every setting of the module's algorithms and of their parts says what it means, for a person
// who meets it outside a form (`kestrion list`): a tooltip where the form has one, else a
// description, with the unit where the value has one.
#include "anatomy/registration/PerAnatomyImageBasedRefine.h"
#include "anatomy/structures/GenericASC.h"
#include "host/lib/algorithm/Algorithm.h"
#include "host/lib/algorithm/SettingPaths.h"
#include "host/lib/image/SharedImageSet.h"
#include "tests/anatomy/plugin/ModuleAlgorithms.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace Kestrion
{
namespace
{
std::string explanation(const ParameterBase& parameter)
{
	return parameter.attribute("tooltip") + parameter.description();
}
}

TEST_F(ModuleAlgorithms, EverySettingSaysWhatItMeans)
{
	std::set<std::string> seen, unexplained;
	const auto check = [&](const std::string& name, const ParameterBase& parameter) {
		seen.insert(name);
		if (explanation(parameter).empty())
			unexplained.insert(name);
	};
	for (const AlgorithmFactory::Descriptor* descriptor : descriptors())
		for (const std::unique_ptr<Algorithm>& algorithm : Testing::variants(*descriptor))
			for (const SettingPath& setting : settingPaths(*algorithm))
				check(Testing::tableName(descriptor->id, setting.path), *setting.parameter);
	// The refinement joins a registration only with images, which no specimen has.
	SharedImageSet fixed, moving;
	GenericASC initial;
	ASCRegistrationMethods::PerAnatomyImageBasedRefine refine(fixed, moving, initial);
	std::vector<SettingPath> settings;
	collectSettingPaths(refine.settings(), "", settings);
	for (const SettingPath& setting : settings)
		check("PerAnatomyImageBasedRefine " + setting.path, *setting.parameter);

	EXPECT_EQ(unexplained, std::set<std::string>());
	// Every algorithm's and every method's settings were seen, the nested groups among them.
	EXPECT_GE(seen.size(), 55u);
	for (const char* name : {"Anatomy.AnatomyPluginASCRegistration methods/N/frozen/not_selected",
			 "Anatomy.AnatomyPluginASCRegistration methods/N/minObjectInterdependence", "PerAnatomyImageBasedRefine cropMargin",
			 "Anatomy.AnatomyPluginCompareASCAlgorithm secondColor"})
		EXPECT_TRUE(seen.count(name)) << name;
}
}
