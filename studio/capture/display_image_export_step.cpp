/*
 * Prepares an export in one call and writes it in a second, with the picture and recipe handed
 * from the first to the second by the caller. Both calls need the same job, since the second takes
 * the calibration result, pixels, payload and format from it again.
 */
#include "studio/capture/display_image_export_step.h"

#include <cerrno>

#include "imaging/delivery/capture_delivery.h"
#include "imaging/delivery/single_image_publication.h"
#include "studio/capture/capture_delivery_step.h"

namespace ostrel::studio {

PreparedDisplayImageExport prepareDisplayImageExportStep(const DisplayImageExportJob& job) {
  PreparedDisplayImageExport prepared;
  // An empty renderer and a render that yields nothing both leave the snapshot null, with no error
  // recorded.
  if (job.renderSnapshot) {
    if (std::optional<OstrelDisplaySnapshot> rendered = job.renderSnapshot()) {
      prepared.snapshot = std::make_shared<const OstrelDisplaySnapshot>(std::move(*rendered));
    }
  }
  // The job is const, so the manifest goes into a copy of its inputs.
  PresentationRecipeInputs inputs = job.recipeInputs;
  if (inputs.payloadURL) inputs.captureManifest = readCaptureManifestBeside(*inputs.payloadURL);
  prepared.recipe = recipeAsStored(buildPresentationRecipe(inputs));
  return prepared;
}

DisplayImageExportOutcome runDisplayImageExportStep(const DisplayImageExportJob& job,
                                                    const PreparedDisplayImageExport& prepared,
                                                    const std::filesystem::path& folder, FileOperations& files) {
  DisplayImageExportOutcome outcome;
  int failure = 0;
  // Without an archive path no system call has run and failure is still 0, so EINVAL is reported
  // instead.
  if (!job.archiveFolder || !createPrivateFolders(*job.archiveFolder, &failure, files)) {
    outcome.error = makeError(OstrelCaptureDeliveryErrorCode::Writing, std::string(kArchiveFolderNotCreatedMessage),
                              job.archiveFolder ? failure : EINVAL);
    return outcome;
  }
  // A named object lets the conditional below bind to either snapshot by reference without copying
  // the picture.
  static const OstrelDisplaySnapshot kNoSnapshot;
  const Bytes raw = job.decoded ? job.decoded->pixelData() : Bytes();
  const Bytes payload = job.payload ? Bytes(*job.payload) : Bytes();
  Error error;
  outcome.published = OstrelDeliverSingleCalibratedImage(
      job.result.get(), raw, payload, prepared.snapshot ? *prepared.snapshot : kNoSnapshot,
      prepared.recipe.value_or(Json::object()), folder, *job.archiveFolder, job.format, &error, nullptr, files);
  if (!outcome.published) outcome.error = std::move(error);
  return outcome;
}

}  // namespace ostrel::studio
