#pragma once

#include "host/core/Configurable.h"
#include "host/core/NotCopyable.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Kestrion
{
class AnatomicalStructureCollection;
class ASCDeformation;
class Progress;

/// One step of a collection registration: moves the moving collection towards the fixed one in
/// place and reports success. Settings are registered parameters; methods are made by
/// identifier through a `Factory`.
class ASCRegistrationMethod : public Configurable, public Utils::NotCopyable
{
public:
	class Factory;

	ASCRegistrationMethod() = default;
	~ASCRegistrationMethod() override;

	/// Moves `moving` towards `fixed` in place; false when the step failed (the sequence stops).
	virtual bool computeRegistration(AnatomicalStructureCollection& fixed, AnatomicalStructureCollection& moving) = 0;
	/// A collection registration's run of the sequence begins, and ends with or without its
	/// result: a method that leaves lasting changes outside the working collection (caches in
	/// the fixed structures) keeps them only when the run gave its result. A receiver of what
	/// `runEnded` puts back may delete the method.
	virtual void runStarted() {}
	virtual void runEnded(bool resultGiven) { (void)resultGiven; }
	/// The key under which the method is registered in a factory.
	virtual std::string identifier() const = 0;
	/// The display name; the identifier unless a method says otherwise.
	virtual std::string name() const;

	/// Where the method's parameters are registered: the method itself unless it hands its
	/// settings to a part.
	virtual Configurable& settings() { return *this; }

	/// True when the method must not estimate a scale.
	bool rigid() const { return m_rigid; }
	void setRigid(bool rigid) { m_rigid = rigid; }
	/// Where the method reports progress and polls cancellation; not owned, may be null.
	void setProgress(Progress* progress) { m_progress = progress; }
	Progress* progress() const { return m_progress; }

	/// The structures the last `computeRegistration` moved, by moving identifier, each with how:
	/// the method's name and what it chose or measured for that structure. What a method does
	/// not note is not reported; a failed run notes nothing.
	const std::map<std::string, std::string>& lastRegistered() const { return m_lastRegistered; }
	/// Forgets the notes; the registration sequence calls it before each run of the method.
	void clearRegistered() { m_lastRegistered.clear(); }

	/// The process-wide factory, created empty on first use and destroyed when the module
	/// unloads. While it exists its identifiers are published to the host as the listing
	/// "Registration methods".
	static Factory& factory();

protected:
	void noteRegistered(const std::string& identifier, std::string how) { m_lastRegistered[identifier] = std::move(how); }

private:
	bool m_rigid = false;
	Progress* m_progress = nullptr;
	std::map<std::string, std::string> m_lastRegistered;
};

namespace ASCRegistrationMethods
{
/// Moves `moving` in place by `deformation`, as a method moves the collection it registers.
/// False, with an error naming the method, when an object could not be moved: it stays where it
/// was while the others have moved, which is no registered collection.
bool moveCollection(AnatomicalStructureCollection& moving, const ASCDeformation& deformation, const std::string& methodName);
}

/// Creates registration methods by identifier. A copy is an independent registry with the same
/// creators (a collection registration keeps one and adds its own methods to it).
class ASCRegistrationMethod::Factory
{
public:
	using Creator = std::function<std::unique_ptr<ASCRegistrationMethod>()>;

	Factory(const Factory& other) = default;
	Factory& operator=(const Factory& other) = default;
	~Factory();

	/// Calls the creator once and files it under the identifier of the method it made,
	/// replacing an earlier creator of that identifier. An empty creator throws
	/// `std::bad_function_call`; a creator that makes no method is refused with an error. In
	/// both cases nothing is registered.
	void registerType(Creator creator);
	/// A new method of exactly that identifier (case-sensitive); null when none is registered.
	std::unique_ptr<ASCRegistrationMethod> create(const std::string& identifier) const;
	/// The registered identifiers in ascending byte-wise order.
	std::vector<std::string> identifiers() const;

protected:
	Factory() = default;

private:
	std::map<std::string, Creator> m_creators;
};
}
