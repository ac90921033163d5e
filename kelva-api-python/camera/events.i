// IDisposable and the device event handler that Python classes subclass.
//
// The module keeps a reference to the Python handler registered with a device until the device
// is disposed, also after it was deregistered or replaced (these do not wait for a call in
// progress on the event thread), so a handler dropped by Python code is never called after it
// was freed. Disposing an object clears its handle, so a later use raises
// instead of reaching freed memory.

%{
#include "DeviceEventHandler.h"
#include "IDisposable.h"
#include "IDevice.h"
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <thread>
#include <vector>

// device -> the Python object registered as its handler, and the handlers it had before, which
// its event thread may still be calling until the device is disposed; touched only with the
// lock held.
static std::map<const void*, PyObject*> kelva_registered_handlers;
static std::multimap<const void*, PyObject*> kelva_retired_handlers;

static void kelva_retire_handler(const void* device, PyObject* handler)
{
    auto range = kelva_retired_handlers.equal_range(device);
    for (auto it = range.first; it != range.second; ++it)
    {
        if (it->second == handler)
        {
            Py_DECREF(handler); // kept once already
            return;
        }
    }
    kelva_retired_handlers.emplace(device, handler);
}

static void kelva_keep_handler(const void* device, PyObject* handler)
{
    auto it = kelva_registered_handlers.find(device);
    if (it != kelva_registered_handlers.end())
    {
        kelva_retire_handler(device, it->second);
        kelva_registered_handlers.erase(it);
    }
    if (handler && handler != Py_None)
    {
        Py_INCREF(handler);
        kelva_registered_handlers[device] = handler;
    }
}

// Disposes a node callback deferred to the end of its thread's outermost node call, counted
// until their last step (the release of the handlers, which takes the interpreter lock) has
// run: the exit hook waits for them, so that none takes the lock once the interpreter ends.
static std::atomic<int> kelva_deferred_disposes{0};

// After the device's Dispose no handler call runs any more.
static void kelva_release_handlers(const void* device)
{
    kelva_keep_handler(device, nullptr);
    auto range = kelva_retired_handlers.equal_range(device);
    std::vector<PyObject*> released;
    for (auto it = range.first; it != range.second; ++it)
        released.push_back(it->second);
    kelva_retired_handlers.erase(range.first, range.second);
    for (PyObject* handler : released)
        Py_DECREF(handler);
}

// The last step of a dispose that runs on another thread than the one that asked for it: takes
// the interpreter lock to release the device's handlers, and counts the dispose done.
static void kelva_deferred_dispose_ran(const void* key)
{
    PyGILState_STATE state = PyGILState_Ensure();
    kelva_release_handlers(key);
    PyGILState_Release(state);
    --kelva_deferred_disposes;
}

// Set on a device's event thread while a Python handler runs there.
static thread_local int kelva_in_event_handler = 0;
struct KelvaInEventHandler
{
    KelvaInEventHandler() { ++kelva_in_event_handler; }
    ~KelvaInEventHandler() { --kelva_in_event_handler; }
    KelvaInEventHandler(const KelvaInEventHandler&) = delete;
    KelvaInEventHandler& operator=(const KelvaInEventHandler&) = delete;
};
%}

// While a Python handler runs on a device's event thread: a dispose there must not wait for a
// call of another thread that waits for this thread.
%typemap(directorin) uint64_t eventId %{
    KelvaInEventHandler kelva_in_handler;
    $input = SWIG_From_unsigned_SS_long_SS_long(static_cast<unsigned long long>($1));
%}

%feature("director") Kelva::DeviceEventHandler;
// The wrapper keeps the lock (it may enter Python in the director); the director takes it
// itself when the event thread calls.
%nothreadallow Kelva::DeviceEventHandler::OnDeviceEvent;
%rename(on_device_event) Kelva::DeviceEventHandler::OnDeviceEvent;

// A failure of the Python method goes back to a module function that made the call; on the
// device's event thread nobody could catch it: it is reported and cleared, and the thread
// goes on with the next event.
%feature("director:except") Kelva::DeviceEventHandler::OnDeviceEvent %{
    if ($error != nullptr)
    {
        if (KelvaPy::InWrapperCall())
            Swig::DirectorMethodException::raise("Error detected when calling 'DeviceEventHandler.on_device_event'");
        KelvaPy::ReportUnraisable(swig_get_self());
    }
%}

%exception Kelva::IDisposable::Dispose {
    KelvaPy::WrapperCall kelva_call;
    // Learnt before the dispose: the object is gone after it, only its address remains a key.
    auto* kelva_detector = dynamic_cast<Kelva::IDefectDetection*>(arg1);
    auto* kelva_system = dynamic_cast<Kelva::ISystem*>(arg1);
    auto* kelva_device = dynamic_cast<Kelva::IDevice*>(arg1);
    auto* kelva_image = dynamic_cast<Kelva::IImage*>(arg1);
    // Calls on the image running on other threads return first: none may be inside it while it
    // is freed.
    KelvaImageDisposing kelva_image_ending(kelva_image);
    if (!kelva_image_ending.Begin())
        SWIG_fail;
    if (!kelva_image_disposing(kelva_device, kelva_system, kelva_image))
        SWIG_fail;
    KelvaImagesEnding kelva_ending(kelva_system || kelva_device, kelva_device,
                                   kelva_system ? kelva_ended_by_system : kelva_ended_by_device);
    // Calls on the device or system running on other threads (waits for an image among them)
    // return first: none may be inside it while it is destroyed.
    KelvaObjectDisposing kelva_disposing(kelva_device ? static_cast<const void*>(kelva_device) : kelva_system,
                                         kelva_device ? kelva_device_disposed : kelva_system_was_disposed);
    if (!kelva_disposing.Begin())
        SWIG_fail;
    // The node maps and nodes it lent are emptied now, with the lock held: no thread of the
    // program starts a call on them once the lock is released for the dispose, which waits for
    // the calls already running and frees the maps.
    if ((kelva_device || kelva_system) &&
        !kelva_end_lent(swig_obj[0], kelva_device ? kelva_device_disposed : kelva_system_was_disposed))
        SWIG_fail;
    if (kelva_image && !kelva_image_end_lent(swig_obj[0], kelva_image))
        SWIG_fail;
    const std::shared_ptr<KelvaObjectCalls> kelva_calls = kelva_disposing.Calls();
    if (!kelva_disposing.HandedOff())
    {
        try {
            $action
        }
        KELVA_CATCH_ALL
    }
    kelva_disposing.Done();
    if (kelva_device)
    {
        kelva_live_devices.erase(kelva_device);
        kelva_record_dispose(swig_obj[0], kelva_device_disposed);
    }
    else if (kelva_system)
        kelva_record_dispose(swig_obj[0], kelva_system_was_disposed);
    kelva_device_images.erase(kelva_device);
    kelva_detector_disposed(kelva_detector);
    kelva_system_disposed(kelva_system);
    // From inside a node callback the library disposes of the device once the outermost node
    // call of this thread returned, and a dispose handed to a thread of its own runs there: the
    // event thread may call the handler until then.
    if (kelva_disposing.HandedOff())
        kelva_dispose_when_calls_returned(arg1, kelva_calls);
    else if (GENAPI_NAMESPACE::InNodeCall())
    {
        const void* kelva_key = arg1;
        ++kelva_deferred_disposes;
        GENAPI_NAMESPACE::RunAfterNodeCalls([kelva_key] { kelva_deferred_dispose_ran(kelva_key); });
    }
    else
        kelva_release_handlers(arg1);
    kelva_image_disposed(kelva_image);
    if (SwigPyObject* kelva_handle = SWIG_Python_GetSwigThis(swig_obj[0]))
        kelva_handle->ptr = nullptr;
}

// Node maps and nodes the camera API hands out live inside their lender (device, system or
// image). The lender's wrapper records them; disposing it empties their handles too.
%feature("pythonprepend") Kelva::IDisposable::Dispose %{
    _kelva_detach_lent(self)
%}
%feature("pythonappend") Kelva::IDisposable::Dispose %{
    _kelva_release_lent(self)
%}
%{
// _kelva_lend(result, lender) for what a call of a lender hands out.
static bool kelva_lend_result(PyObject* result, PyObject* lender)
{
    return !result || result == Py_None || kelva_run_layer("_kelva_lend", result, lender);
}

// _kelva_release_lent(lender, cause), or with another function of the layer that takes the same.
static bool kelva_end_lent(PyObject* lender, const char* cause, const char* function = "_kelva_release_lent")
{
    PyObject* text = PyUnicode_FromString(cause);
    const bool done = text && kelva_run_layer(function, lender, text);
    Py_XDECREF(text);
    return done;
}
%}
%nothread _kelva_clear_handle_disposed;
%inline %{
static void _kelva_clear_handle_disposed(PyObject* wrapper, const char* cause)
{
    if (SwigPyObject* handle = SWIG_Python_GetSwigThis(wrapper))
        handle->ptr = nullptr;
    if (cause)
        kelva_record_dispose(wrapper, cause);
}
%}
%nothread _kelva_clear_handle;
%inline %{
static void _kelva_clear_handle(PyObject* wrapper)
{
    if (SwigPyObject* handle = SWIG_Python_GetSwigThis(wrapper))
        handle->ptr = nullptr;
}
%}
// In a forked child: empties a wrapper of the parent's objects and records why.
%nothread _kelva_end_in_child;
%inline %{
static void _kelva_end_in_child(PyObject* wrapper)
{
    if (SwigPyObject* handle = SWIG_Python_GetSwigThis(wrapper))
        handle->ptr = nullptr;
    kelva_record_end(wrapper, kelva_ended_by_fork);
}
%}
%pythoncode %{
import weakref as _kelva_weakref

# Every object that lent node maps or nodes (systems, devices, acquired images).
_kelva_lenders = _kelva_weakref.WeakSet()


def _kelva_lend(result, lender):
    if result is not None and hasattr(result, "this"):
        vars(lender).setdefault("_kelva_lent", {})
        _kelva_lenders.add(lender)
        # Handed out while another thread disposed of its lender, which may have freed it since:
        # emptied before it is used, and the call raises the dispose's error.
        ended = _kelva_keep(result, lender)
        if ended is not None:
            raise ValueError(ended)
    return result


def _kelva_release_image_lent(disposed, cause):
    """An image's dispose through any of its objects ends what every object of it lent."""
    address = int(disposed.this)
    for lender in set(_kelva_lenders) | {disposed}:
        if isinstance(lender, IImage) and lender.this is not None and int(lender.this) == address:
            _kelva_release_lent(lender, cause)


def _kelva_end_lent_in_child(lender):
    """In a forked child: empties, without freeing anything, a lender of the parent, what it
    lent and what received that."""
    found = vars(lender)
    lent = found.pop("_kelva_lent", None)
    receivers = found.pop("_kelva_receivers", None)
    for ref in list(lent.values()) if lent else ():
        item = ref()
        if item is not None:
            _kelva_end_in_child(item)
    for ref, _forget in list(receivers.values()) if receivers else ():
        receiver = ref()
        if receiver is not None:
            _kelva_end_in_child(receiver)
    _kelva_end_in_child(lender)


def _kelva_release_lent(lender, cause=None):
    # Marked before the records are taken: a registration that comes after sees the mark
    # (_kelva_keep, _kelva_receive). Without a cause of its own it empties in the name of the end
    # that marked. The receivers registered since the dispose detached the others go now, while
    # what was lent still exists.
    if cause is not None:
        vars(lender)["_kelva_lent_ended"] = cause
        _kelva_detach_lent(lender)
    else:
        cause = vars(lender).get("_kelva_lent_ended")
    lent = vars(lender).pop("_kelva_lent", None)
    for ref in list(lent.values()) if lent else ():
        item = ref()
        if item is not None:
            if cause is None:
                _kelva_clear_handle(item)
            else:
                _kelva_clear_handle_disposed(item, cause)
%}

%nodefaultctor Kelva::IDisposable;
%nodefaultdtor Kelva::IDisposable;

namespace Kelva
{

class IDisposable
{
public:
    virtual void Dispose() = 0;
};

class DeviceEventHandler
{
public:
    virtual ~DeviceEventHandler();
    virtual void OnDeviceEvent(uint64_t eventId);
};

} // namespace Kelva
