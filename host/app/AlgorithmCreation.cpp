/*
 * Turns a descriptor and a list of inputs into an algorithm, handing it on only if its count of
 * used inputs reaches the number given. On both failure paths the error joins what the descriptor
 * says it takes, or that it refused, with a description of what the files held.
 */
#include "host/app/AlgorithmCreation.h"

#include "host/app/DataFiles.h"
#include "host/core/Log.h"

#include <fmt/format.h>

namespace Kestrion::App
{
namespace
{
/// What the input files hold, for a message about them.
std::string heldBy(const DataList& inputs)
{
	if (inputs.empty())
		return "the run has no input";
	std::string text = fmt::format("the input files hold {} data object{}:", inputs.size(), inputs.size() == 1 ? "" : "s");
	for (std::size_t i = 0; i < inputs.size(); ++i)
		text += (i == 0 ? " " : "; ") + describeData(*inputs.get(i));
	return text;
}

std::string takes(const AlgorithmFactory::Descriptor& descriptor)
{
	return descriptor.inputs.empty() ? std::string() : ": it takes " + descriptor.inputs;
}
}

std::unique_ptr<Algorithm> createOnInputs(
	const AlgorithmFactory::Descriptor& descriptor, const DataList& inputs, const std::string& name, const char* category)
{
	// The compatible callback may be unset, so it is tested before the call; without it the
	// general message is logged.
	std::unique_ptr<Algorithm> algorithm = descriptor.creator(inputs);
	if (!algorithm)
	{
		// Inputs of the right kinds that the algorithm still refused: the factory said why.
		if (descriptor.compatible && descriptor.compatible(inputs))
			Log::log(Log::Error, category, fmt::format("Algorithm {} refused the given input: {}", name, heldBy(inputs)));
		else
			Log::log(Log::Error, category, fmt::format("Algorithm {} does not accept the given input{}; {}", name, takes(descriptor), heldBy(inputs)));
		return nullptr;
	}
	// With three inputs and two used, the message counts 3 - 2 = 1 left aside. The strict
	// comparison also keeps the unsigned subtraction from wrapping.
	if (const std::size_t used = algorithm->usedInputs().size(); used < inputs.size())
	{
		Log::log(Log::Error, category,
			fmt::format("Algorithm {} would leave {} of the inputs aside{}; {}", name, inputs.size() - used, takes(descriptor), heldBy(inputs)));
		return nullptr;
	}
	return algorithm;
}
}
