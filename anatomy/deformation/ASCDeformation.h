#pragma once

#include "anatomy/deformationvalues/AnatomicalStructureDeformation.h"
#include "anatomy/similarity/ScaledIso3.h"

#include <map>
#include <string>
#include <vector>

namespace Kestrion
{
class AnatomicalStructureCollection;

/// How one collection maps onto another: a global similarity (`linearPart`) applied after each
/// structure's own deformation, kept per structure identifier. A structure without an entry, and
/// the collection's own content, follow the global part alone. A plain value: copies are deep.
class ASCDeformation
{
public:
	/// A structure attribute (bool): a frozen structure is never moved by `applyDeformation`.
	static const char* const frozenString;
	/// A structure attribute (bool; absent counts as true): a structure that does not contribute
	/// gets no entry when building with `skipNonContributing`.
	static const char* const contributesToRegistrationString;

	/// One pairing of structures between two collections.
	struct ASCorrespondence
	{
		int firstIndex;
		/// −1 when the structure has no counterpart.
		int secondIndex;
		/// True for a unique pairing and for a structure without counterpart; false for the
		/// structures of an identifier repeated on both sides, paired by position.
		bool oneToOne;
	};

	/// The identity without a centre, no entries.
	ASCDeformation();
	explicit ASCDeformation(const ScaledIso3& linearPart);
	/// The deformation mapping `source` onto `target`: one entry per structure paired one to one
	/// by identifier (`AnatomicalStructureDeformation::create`), under the source's identifier, then
	/// the part common to all moved into the global part. With `skipNonContributing` a source
	/// structure whose "_contributesToRegistration" is false gets no entry. Pairs of a repeated
	/// identifier get none either (warned about once per process).
	ASCDeformation(const AnatomicalStructureCollection& target, const AnatomicalStructureCollection& source, bool rigid,
				   bool skipNonContributing);

	ASCDeformation(const ASCDeformation&) = default;
	ASCDeformation& operator=(const ASCDeformation&) = default;
	/// Takes the entries over; the source keeps its global part and an empty map.
	ASCDeformation(ASCDeformation&& other) noexcept;
	ASCDeformation& operator=(ASCDeformation&& other) noexcept;
	~ASCDeformation() = default;

	/// Pairs the structures of two collections by exact identifier, in the first collection's
	/// order: an identifier once in `second` pairs every first-side namesake with it (one to one);
	/// an identifier n times on both sides pairs them by position (not one to one); other counts
	/// pair nothing, except that with `includeUnmatched` an identifier missing from `second` gives
	/// each first-side structure a record with −1. Runs in O(n log n).
	static std::vector<ASCorrespondence> getCorrespondingStructures(const AnatomicalStructureCollection& first,
																	const AnatomicalStructureCollection& second,
																	bool includeUnmatched);

	/// Moves the similarity common to all entries into the global part: each entry first factors
	/// its own parts; the common part C is the plain average of the entries' linear parts (scale 1
	/// when `rigid`) or, with 3 or more samples from `reference` (its keypoints, else the entries'
	/// centres) that do not lie on one line, their least-squares fit; every entry becomes
	/// C⁻¹ * entry (an entry left as the identity within 1e-4 is erased) and the global part
	/// becomes global * C, or C alone without `keepLinearPart`. Nothing happens without entries.
	void factorOutCommonLinearPart(bool keepLinearPart, bool rigid, const AnatomicalStructureCollection* reference);
	/// Cleans every entry with the tolerance, then erases entries that are linear and equal to the
	/// identity in the relative sense |M − I|² ≤ tolerance²·min(|M|², 4).
	void clean(double tolerance);
	/// True when every entry is linear and within `tolerance` of the identity (|M − I| < tolerance,
	/// Frobenius); true without entries.
	bool isEqualToLinearPart(double tolerance) const;
	/// Moves the global scale into every entry (a pure scaling about the global centre applied
	/// after it); the global part keeps scale 1. Structures with an entry map as before; the rest
	/// and the collection's own content no longer follow the global scale. With `moved`, the
	/// collection the deformation will move, each of its structures without an entry first gets
	/// an identity entry, so that it keeps the scale as well; when that collection holds content of
	/// its own or an identifier twice (such structures pair by position and follow the global part
	/// alone), the scale stays global, with a warning, since nothing else could carry it there.
	void moveScaleToChildren(const AnatomicalStructureCollection* moved = nullptr);
	/// The global part becomes the identity without a centre; entries stay.
	void setLinearPartIdentity();
	/// True when the global part and every entry hold finite numbers only.
	bool allFinite() const;

	ScaledIso3& linearPart() { return m_linearPart; }
	const ScaledIso3& linearPart() const { return m_linearPart; }
	std::map<std::string, AnatomicalStructureDeformation>& deformations() { return m_deformations; }
	const std::map<std::string, AnatomicalStructureDeformation>& deformations() const { return m_deformations; }

private:
	ScaledIso3 m_linearPart;
	std::map<std::string, AnatomicalStructureDeformation> m_deformations;
};

/// Moves the structures of `source` into `destination` (which may be `source`): each structure
/// paired one to one by identifier by its entry after the global part, other pairs by the global
/// part alone; then the collection's own content by the global part. Frozen source structures
/// leave their counterpart untouched. With `createMissingAnatomicalStructures`, a source structure
/// without counterpart is cloned into the destination first. The destination's
/// structures-changed signal is held back and emitted once at the end.
/// False, with an error and nothing moved, when the global part or the transform of a structure
/// with an entry (the global part after the entry's linear part) is not finite or cannot be
/// inverted, or when the matrix of a structure or of the collection could not follow its transform
/// (see `linearPartError`).
/// False when a structure could not be added (also when a receiver of the clone's arrival took it
/// out again; a structure such a receiver adds is never taken for the clone) or a structure's move
/// left an object or value as it was (a point-count mismatch, a value the move makes not finite);
/// the rest is moved all the same. A structure that a receiver of the move's signals
/// takes out of either collection meanwhile is left as it is (a clone of one taken out of the
/// source stays as it was made, and the move returns false); one that deletes either collection
/// ends the move with an error and false, and the held-back signal is emitted only when the
/// destination survives.
bool applyDeformation(const AnatomicalStructureCollection& source, const ASCDeformation& deformation,
					  AnatomicalStructureCollection& destination, bool createMissingObjects,
					  bool createMissingAnatomicalStructures);
}
