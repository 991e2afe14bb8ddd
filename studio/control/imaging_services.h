#pragma once

// The studio's one way into the image pipeline. The studio links the imaging
// library as it is and keeps no copy of its rules; every other layer of the
// studio reaches those rules through this header, which names what the
// studio relies on:
// - safe reads of small regular files, JSON flag and zero checks, sensor
//   serials, SHA-256 digests and the stored-image transport rule (the
//   identity document, link journal and capture_finished checks);
// - the payload decoder, the expected row count, the window presets and the
//   processed display samples, tone curves and orientation mappings of the
//   canvas;
// - the manifest rule for calibrating a saved capture, the calibration store
//   and the calibration itself;
// - the latest-capture finder, the public battery observation, the capture
//   delivery, the calibrated export and the lower-case UUIDs of new folders.

#include "common/digest.h"
#include "common/json.h"
#include "common/small_file.h"
#include "imaging/calibration/calibration_profile.h"
#include "imaging/calibration/calibration_store.h"
#include "imaging/calibration/experimental_calibration.h"
#include "imaging/delivery/display_snapshot.h"
#include "imaging/delivery/experimental_export.h"
#include "imaging/delivery/lowercase_uuid.h"
#include "imaging/delivery/manifest_rules.h"
#include "imaging/delivery/presentation_recipe.h"
#include "imaging/delivery/recent_capture_finder.h"
#include "imaging/delivery/single_image_publication.h"
#include "imaging/display/orientation.h"
#include "imaging/display/processed_samples.h"
#include "imaging/display/tone_curve.h"
#include "imaging/display/window_presets.h"
#include "imaging/payload/decoded_image.h"
#include "imaging/payload/image_decoder.h"
#include "imaging/payload/payload_validation.h"
#include "protocol/battery_observation.h"
