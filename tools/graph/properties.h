// The property frame of one filter of a running graph (quensa-graph run --properties).
#pragma once

#include <string>

struct IBaseFilter;
struct IFilterGraph;

namespace graphtool {

// The caption of the frame showProperties opens for a filter of that name.
std::string propertiesCaption(const std::string& filterName);

// Shows the filter's property pages (ISpecifyPropertyPages) in the modal property frame, captioned
// propertiesCaption(filterName), until the user closes it or closeProperties is called. UI thread
// (ui::initialize first). E_NOINTERFACE when the filter has no pages; the frame's failure otherwise.
long showProperties(IBaseFilter* filter, const std::string& filterName);

// Video windows of a graph with several cameras open on top of each other: tiles them, two to a row,
// over the screen's left part, so that the property frame (it moves to the bottom right) leaves them
// visible. UI thread; a graph with fewer than two video windows is left alone.
void tileVideoWindows(IFilterGraph* graph);

// Any thread: asks the frame of filterName, if it is open, to close as Cancel would.
void closeProperties(const std::string& filterName);

}  // namespace graphtool
