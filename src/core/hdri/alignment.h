#pragma once
// Alignment of a bracket frame to the merge's reference frame.
//
// Two aligners share one interface (align/aligners.h): the identity aligner leaves the frame as
// it is; the plane-motion aligner undoes a rigid motion (rotation plus translation, no scaling).
// The motion is estimated from keypoints of the frame matched against the reference
// (align/keypoint_estimate.h), coarse to fine on reduced copies when it lies beyond their reach
// (align/coarse_estimate.h), refined to a fraction of a pixel (align/subpixel_fit.h), and chosen
// for each frame by what one map of displacements measured over the whole frame tells
// (align/displacement_map.h, align/motion_choice.h). Matching uses the green channel (index 1)
// only.

#include "hdri/align/aligners.h"
#include "hdri/align/keypoint_estimate.h"
#include "hdri/align/motion_choice.h"
#include "hdri/align/motion_fit.h"
