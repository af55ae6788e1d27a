#pragma once

#include "host/core/DestructionWatch.h"
#include "host/core/SignalReceiver.h"
#include "host/lib/display/DataDisplayHandler.h"

#include <map>
#include <set>
#include <vector>

namespace Kestrion
{
class GlSliceView;

/// The host's own handler of image sets: an image set shows as a layer of the slice views of its
/// kind (2D images in 2D slices, volumes in 3D slices), with its `DisplayOptions2d` (made from its
/// intensities when missing). A deleted image set leaves every slice it was in.
class ImageDisplayHandler : public DataDisplayHandler, public SignalReceiver
{
public:
	ImageDisplayHandler();
	~ImageDisplayHandler() override;

	bool handlesType(const Data* data) const override;
	bool canBeShownInView(const Data* data, GUI::View& view) const override;
	void show(Data& data, GUI::View& view) override;
	void hide(Data& data, GUI::View& view) override;
	void onViewDeleted(GUI::View& view) override;

private:
	/// Gives the image its options for a show in `view`; false when the image, the view or this
	/// handler went meanwhile.
	bool addOptions(Data& data, GUI::View& view);
	void leave(const Data& data, GlSliceView& slice);

	std::map<const Data*, std::set<GlSliceView*>> m_shownIn;
	/// The views of the shows giving options now, innermost last; a view that closes is nulled.
	std::vector<GUI::View*> m_viewsInShow;
	DestructionNotice m_destruction;
};
}
