// Audio across the window's border: a file dropped on the window becomes the next take to
// restore; dragging from the display hands the take, as it now sounds, to the desktop or host.

#include "editor/HalvaneEditor.h"
#include "processor/TakeFile.h"

namespace
{
bool accepted (const juce::String& path) { return juce::File (path).hasFileExtension (acceptedTakeExtensions); }
} // namespace

bool HalvaneEditor::isInterestedInFileDrag (const juce::StringArray& files)
{
    return std::any_of (files.begin(), files.end(), accepted);
}

void HalvaneEditor::fileDragEnter (const juce::StringArray&, int, int) { dropHover = true; }

void HalvaneEditor::fileDragExit (const juce::StringArray&) { dropHover = false; }

void HalvaneEditor::filesDropped (const juce::StringArray& files, int, int)
{
    dropHover = false;

    const auto* first = std::find_if (files.begin(), files.end(), accepted);
    if (first == files.end())
        return;

    // A drop never interrupts a capture or a restore, nor a capture waiting for the host to play.
    const int s = processor.status.load();
    if (s == HalvaneProcessor::capturing || s == HalvaneProcessor::restoring || captureArmed())
        return;

    // The renderer's own reader: the same formats, the same mono mix, the same three-minute cut.
    const juce::File file (*first);
    auto take = readTakeFile (file, 180.0);

    if (take.error.isNotEmpty())
    {
        processor.lastError = take.error;
        processor.status = HalvaneProcessor::failed;
        return;
    }

    // The worker acts on status 2, so everything it reads is in place before that store.
    processor.droppedAudio = std::move (take.mono);
    processor.droppedRate = take.rate;
    processor.droppedStart = processor.playheadPosition.load();
    processor.droppedName = file.getFileNameWithoutExtension();
    processor.dropPending = true;
    processor.progress = 0.0f;
    processor.status = HalvaneProcessor::restoring;
}

void HalvaneEditor::mouseDrag (const juce::MouseEvent& e)
{
    if (dragging || state != HalvaneProcessor::ready || ! display.contains (e.mouseDownPosition)
        || e.getDistanceFromDragStart() < 6)
        return;

    const auto file = processor.exportTake();
    if (! file.existsAsFile())
        return; // the next drag event tries again

    dragging = true;
    juce::Component::SafePointer<HalvaneEditor> self (this);
    const bool started = juce::DragAndDropContainer::performExternalDragDropOfFiles ({ file.getFullPathName() }, false, this,
                                                                                     [self]
                                                                                     {
                                                                                         if (self != nullptr)
                                                                                             self->dragging = false;
                                                                                     });
    // A drag the platform refused never reports its end; without this no drag would start again.
    if (! started)
        dragging = false;
}
