/*
 * write_colored_step builds an XCAF document holding the shape and attaches a surface colour to
 * each part that is a sub-shape of it. It then writes the document as STEP with colours and names
 * turned on. One process-wide mutex serializes the writes, and OCCT exceptions become error
 * results. colored_step_bytes writes to a unique scratch file, reads it back and removes it.
 */
#include "colored_step.h"

#include <unistd.h>

#include <IFSelect_ReturnStatus.hxx>
#include <Message.hxx>
#include <Message_Messenger.hxx>
#include <Message_PrinterOStream.hxx>
#include <Quantity_Color.hxx>
#include <STEPCAFControl_Writer.hxx>
#include <Standard_Failure.hxx>
#include <TDF_Label.hxx>
#include <TDocStd_Document.hxx>
#include <XCAFApp_Application.hxx>
#include <XCAFDoc_ColorTool.hxx>
#include <XCAFDoc_DocumentTool.hxx>
#include <XCAFDoc_ShapeTool.hxx>
#include <atomic>
#include <fstream>
#include <mutex>
#include <sstream>

namespace cadmorph {

namespace {

// The STEP translator keeps its parameters in process-wide statics: one writer at a time.
std::mutex& writer_mutex() {
    static std::mutex m;
    return m;
}

std::filesystem::path scratch_path() {
    // The pid keeps file names apart between processes, and the counter keeps them apart between
    // calls. The counter is atomic because colored_step_bytes calls this before taking the writer
    // lock. The path falls back to /tmp when the temp directory cannot be found.
    static std::atomic<unsigned> counter{0};
    std::error_code ec;
    auto dir = std::filesystem::temp_directory_path(ec);
    if (ec) dir = "/tmp";
    return dir /
           ("cadmorph-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".step");
}

Result<void> write_locked(const std::filesystem::path& path, const TopoDS_Shape& shape,
                          const std::vector<ColoredPart>& parts) {
    // The translator reports progress on standard output, which belongs to the program.
    static const bool quiet = [] {
        // The static initializer runs this once per process, on the first write.
        Message::DefaultMessenger()->RemovePrinters(STANDARD_TYPE(Message_PrinterOStream));
        return true;
    }();
    (void)quiet;
    Handle(XCAFApp_Application) app = XCAFApp_Application::GetApplication();
    Handle(TDocStd_Document) doc;
    app->NewDocument("MDTV-XCAF", doc);
    Handle(XCAFDoc_ShapeTool) shapes = XCAFDoc_DocumentTool::ShapeTool(doc->Main());
    Handle(XCAFDoc_ColorTool) colors = XCAFDoc_DocumentTool::ColorTool(doc->Main());
    // Standard_False adds the shape as one shape rather than expanding it into an assembly, so
    // each part is looked up as a sub-shape under this one label.
    TDF_Label root = shapes->AddShape(shape, Standard_False);
    for (const auto& part : parts) {
        TDF_Label sub = shapes->AddSubShape(root, part.shape);
        if (sub.IsNull()) continue;  // not a sub-shape of `shape`: nothing to style
        // TOC_RGB keeps the numbers as given: the file stores them unconverted, and readers
        // take them as sRGB.
        colors->SetColor(sub,
                         Quantity_Color(part.color.r, part.color.g, part.color.b, Quantity_TOC_RGB),
                         XCAFDoc_ColorSurf);
    }
    STEPCAFControl_Writer writer;
    writer.SetColorMode(Standard_True);
    writer.SetNameMode(Standard_True);
    // Write is attempted only after a successful transfer. The document is closed on every path
    // before returning.
    const bool transferred = writer.Transfer(doc, STEPControl_AsIs);
    const IFSelect_ReturnStatus status =
        transferred ? writer.Write(path.c_str()) : IFSelect_RetFail;
    app->Close(doc);
    if (!transferred) return std::unexpected("STEP transfer failed");
    if (status != IFSelect_RetDone) return std::unexpected("write " + path.string() + " failed");
    return {};
}

}  // namespace

Result<void> write_colored_step(const std::filesystem::path& path, const TopoDS_Shape& shape,
                                const std::vector<ColoredPart>& parts) {
    // The lock covers the whole write and is also released if an exception is thrown.
    std::lock_guard lock(writer_mutex());
    try {
        return write_locked(path, shape, parts);
    } catch (const Standard_Failure& e) {
        return std::unexpected(std::string("STEP writer failed: ") + e.GetMessageString());
    }
}

Result<std::string> colored_step_bytes(const TopoDS_Shape& shape,
                                       const std::vector<ColoredPart>& parts) {
    const auto path = scratch_path();
    auto written = write_colored_step(path, shape, parts);
    if (!written) {
        std::filesystem::remove(path);
        return std::unexpected(written.error());
    }
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    // The stream is closed before the file is removed. The error_code overload keeps a failed
    // removal from changing the result.
    in.close();
    std::error_code ec;
    std::filesystem::remove(path, ec);
    return bytes.str();
}

}  // namespace cadmorph
