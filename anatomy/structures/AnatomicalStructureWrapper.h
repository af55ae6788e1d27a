#pragma once

#include "host/core/SignalReceiver.h"

#include <memory>

namespace Kestrion
{
class AnatomicalStructure;

/// A guarded handle to a structure that another owner may delete. It turns invalid when the
/// structure's destruction begins (`AnatomicalStructure::signalDeleted`); access through an
/// invalid handle throws `AnatomicalStructureInvalidException`. Built from a unique pointer it
/// also keeps the structure alive, and copies share that ownership.
class AnatomicalStructureWrapper : public SignalReceiver
{
public:
	/// Watches the structure without owning it; null gives an invalid handle.
	explicit AnatomicalStructureWrapper(AnatomicalStructure* structure);
	/// Watches the structure and takes shared ownership of it.
	explicit AnatomicalStructureWrapper(std::unique_ptr<AnatomicalStructure> structure);
	/// Watches what `other` watches now and shares its ownership, if any.
	AnatomicalStructureWrapper(const AnatomicalStructureWrapper& other);
	AnatomicalStructureWrapper& operator=(const AnatomicalStructureWrapper&) = delete;
	~AnatomicalStructureWrapper() override;

	/// The structure; throws `AnatomicalStructureInvalidException` once it is gone.
	AnatomicalStructure* operator->();
	const AnatomicalStructure* operator->() const;

	bool isValid() const { return m_valid; }
	/// The structure without a check: null once it is gone.
	AnatomicalStructure* wrapped() const { return m_structure; }

private:
	void watch();

	AnatomicalStructure* m_structure = nullptr;
	std::shared_ptr<AnatomicalStructure> m_owned;
	bool m_valid = false;
};
}
