"""The module against the camera simulator of the test bed (run through testing/netns/with-camera):
system, enumeration, device, features, grabbing, chunks, conversion, events, node callbacks,
polarization on synthetic images and the interpreter lock during a blocking grab."""
import gc
import os
import signal
import subprocess
import sys
import threading
import time
import weakref

import pytest

import _kelva
import kelva

pytestmark = pytest.mark.net

CAMERA_ADDRESS = os.environ.get("KELVA_TEST_CAMERA_ADDRESS", "192.0.2.2")
HOST_ADDRESS = os.environ.get("KELVA_TEST_HOST_ADDRESS", "192.0.2.1")
WAIT_MS = 20000  # generous: the machine may be loaded; nothing here measures speed


def _thread_state(pid):
    """The scheduler state of a process's main thread ("R" running, "S" sleeping, ...)."""
    with open(f"/proc/{pid}/task/{pid}/stat") as stat:
        return stat.read().rsplit(")", 1)[1].split()[0]


def _wait_until(predicate, seconds=30.0):
    deadline = time.monotonic() + seconds
    while not predicate() and time.monotonic() < deadline:
        time.sleep(0.05)
    return predicate()


@pytest.fixture
def device(system, camera_info):
    device = system.create_device(camera_info)
    assert device is not None
    yield device
    if device.this is not None and int(device.this) != 0:
        device.dispose()


def _listed_within_tries(enumerate_once, info, tries=10):
    return any(info in list(enumerate_once()) for _ in range(tries))


def node(device, name):
    return device.node_map.get_node(name)


class TestSystem:
    def test_one_system_at_a_time(self, system):
        with pytest.raises(kelva.AccessException):
            kelva.create_system()

    def test_enumerated_camera(self, camera_info):
        assert camera_info.ip_address_as_string == CAMERA_ADDRESS
        assert kelva.address_to_string(camera_info.ip_address) == CAMERA_ADDRESS
        assert camera_info.vendor == "Kelva"
        assert camera_info.access_status == kelva.DeviceAccessStatus_AvailableReadWrite
        assert camera_info.parental_interface_info.ip_address_as_string == HOST_ADDRESS

    def test_enumeration_forms_agree(self, system, camera_info):
        interfaces = system.enumerate_interfaces()
        assert isinstance(interfaces, kelva.InterfaceInfoList)
        parent = camera_info.parental_interface_info
        assert parent in list(interfaces)
        listed = kelva.InterfaceInfoList()
        listed.append(parent)
        # Discovery answers may be late on a loaded machine: ask again until the camera answers.
        assert _listed_within_tries(lambda: system.enumerate_devices(parent, 1000), camera_info)
        assert _listed_within_tries(lambda: system.enumerate_devices(listed, 1000), camera_info)
        with pytest.raises(TypeError, match="Wrong number or type of arguments"):
            system.enumerate_devices([parent], 1000)
        with pytest.raises(TypeError, match="Wrong number or type of arguments"):
            _kelva.ISystem_enumerate_devices(system)
        unknown = kelva.InterfaceInfo()
        with pytest.raises(kelva.InvalidArgumentException, match="Unable to find interface with specified ID."):
            system.enumerate_devices(unknown, 100)

    def test_device_lookup(self, system):
        assert system.create_device(kelva.DeviceInfo()) is None
        with pytest.raises(ValueError, match="invalid null reference in method 'ISystem_create_device', argument 2 of type 'Kelva::DeviceInfo'"):
            system.create_device(None)
        assert system.node_map.get_node("Root") is not None


class TestDevice:
    def test_info_features_and_node_maps(self, device, camera_info):
        assert device.info == camera_info
        assert device.timestamp_frequency > 0
        width = node(device, "Width")
        assert isinstance(width, kelva.IInteger)
        width.value = 32
        assert node(device, "Width").value == 32
        assert isinstance(node(device, "PixelFormat"), kelva.IEnumeration)
        assert node(device, "PixelFormat").value == "Mono8"
        assert node(device, b"Width\0ignored").value == 32
        with pytest.raises(kelva.LogicalErrorException, match="^Node not existing$"):
            node(device, "NoSuchFeature")
        with pytest.raises(ValueError, match="Expected a string"):
            device.node_map.get_node(5)
        assert device.tl_device_node_map is not None
        assert device.datastream_node_map.get_node("StreamAnnouncedBufferCount") is not None

    def test_register_bytes_of_an_integer(self, device):
        # Width is a plain integer over a register; the helper reads and writes its bytes.
        width = node(device, "Width")
        with pytest.raises(kelva.LogicalErrorException, match="Pure Integer has no Set"):
            width.get(4)
        with pytest.raises(ValueError, match="Invalid Length: 0 >= Length <= INT_MAX"):
            width.get(-1)
        # An integer register: its bytes (big-endian on the wire) and its value agree.
        selector = node(device, "EventSelectorReg")
        before = selector.get(4)
        try:
            selector.set(b"\x00\x00\x00\x02")
            assert selector.value == 2 and selector.get(4, True, True) == b"\x00\x00\x00\x02"
            with pytest.raises(TypeError):
                selector.set(bytearray(4))   # overloaded: only bytes select the buffer form
        finally:
            selector.set(before)

    def test_grab_convert_clone_dispose(self, device):
        node(device, "PixelFormat").value = "BayerRG8"
        device.start_acquisition()
        try:
            image = device.get_next_image(WAIT_MS)
            width, height = image.width, image.height
            assert (width, height) == (node(device, "Width").value, node(device, "Height").value)
            assert image.pixel_format == kelva.PfncFormat_BayerRG8
            assert image.payload_size == width * height
            assert not image.is_incomplete and image.bytes_filled == image.payload_size
            data = kelva.buffer.frompointer(image.get_data())
            first, last = data[0], data[image.payload_size - 1]
            clone = image.clone()
            cloned = kelva.buffer.frompointer(clone.get_data())
            assert (cloned[0], cloned[clone.payload_size - 1]) == (first, last)
            assert not clone.has_chunk_data and not clone.is_incomplete
            rgb = image.convert(kelva.PfncFormat_RGB8)
            assert (rgb.width, rgb.height, rgb.pixel_format) == (width, height, kelva.PfncFormat_RGB8)
            with pytest.raises(kelva.InvalidArgumentException):
                image.convert(image.pixel_format)
            with pytest.raises(OverflowError):
                image.convert(2**31)
            for done in (rgb, clone, image):
                done.dispose()
            with pytest.raises(ValueError, match="invalid null reference in method 'IImage__get_width'"):
                image.width
        finally:
            device.stop_acquisition()
            node(device, "PixelFormat").value = "Mono8"

    def test_chunk_nodes(self, device):
        node(device, "ChunkModeActive").value = True
        node(device, "ChunkSelector").value = "FrameID"
        node(device, "ChunkEnable").value = True
        device.start_acquisition()
        try:
            image = device.get_next_image(WAIT_MS)
            assert image.has_chunk_data
            chunk = image.get_chunk_node("ChunkFrameID")
            assert isinstance(chunk, kelva.IInteger)
            assert chunk.value == image.frame_id
            assert image.get_chunk_node(b"ChunkFrameID").value == chunk.value
            with pytest.raises(ValueError, match="Expected a string"):
                image.get_chunk_node(5)
            clone = image.clone()
            with pytest.raises(kelva.LogicalErrorException, match="^Node not existing$"):
                clone.get_chunk_node("ChunkFrameID")
            clone.dispose()
            image.dispose()
            # The chunk node lived inside the image.
            with pytest.raises(ValueError, match="invalid null reference in method 'IInteger__primary_get_value'"):
                chunk.value
        finally:
            device.stop_acquisition()
            node(device, "ChunkModeActive").value = False

    def test_node_maps_and_nodes_of_a_disposed_device_raise(self, device):
        node_map = device.node_map
        width = node_map.get_node("Width")
        pixel_format = node_map.get_node("PixelFormat")
        entries = pixel_format.entries
        tl_map = device.tl_device_node_map
        stream_count = device.datastream_node_map.get_node("StreamAnnouncedBufferCount")
        assert width.value > 0 and entries
        device.dispose()
        uses = [
            (lambda: node_map.get_node("Width"), "INodeMap_get_node"),
            (lambda: tl_map.get_node("DeviceID"), "INodeMap_get_node"),
            (lambda: width.value, "IInteger__primary_get_value"),
            (lambda: setattr(width, "value", 32), "IInteger__primary_set_value"),
            (lambda: pixel_format.value, "IEnumeration__primary_get_value"),
            (lambda: entries[0].symbolic, "IEnumEntry__get_symbolic"),
            (lambda: stream_count.value, "IInteger__primary_get_value"),
        ]
        for use, method in uses:
            with pytest.raises(ValueError, match="invalid null reference in method '%s'" % method):
                use()

    def test_grab_wait_releases_the_interpreter_lock(self, device):
        # Hold every buffer, so that the next image arrives only after this thread gives one
        # back. Were the lock held during the other thread's wait, this thread could not give
        # one back and the wait would end in a time-out.
        device.start_acquisition(4, 0)
        held = []
        try:
            count = device.datastream_node_map.get_node("StreamAnnouncedBufferCount").value
            held = [device.get_next_image(WAIT_MS) for _ in range(count)]
            outcome = {}
            waiting = threading.Event()

            def grab():
                waiting.set()
                try:
                    outcome["image"] = device.get_next_image(60000)
                except kelva.GenericException as error:
                    outcome["error"] = error

            waiter = threading.Thread(target=grab)
            waiter.start()
            waiting.wait()
            held.pop(0).dispose()
            waiter.join()
            assert "error" not in outcome, outcome.get("error")
            held.append(outcome["image"])
            with pytest.raises(kelva.TimeoutException):
                device.get_next_image(0)
        finally:
            for image in held:
                image.dispose()
            device.stop_acquisition()


class TestImageBytes:
    """A view of an image's data: as long as the bytes filled, usable until the image's dispose,
    and exported in place to memoryview and numpy."""

    @pytest.fixture
    def grabbed(self, device):
        """One image of a running acquisition; the image is disposed (where the test did not)
        before the acquisition stops."""
        device.start_acquisition()
        images = []
        try:
            images.append(device.get_next_image(WAIT_MS))
            yield images[0]
        finally:
            for image in images:
                if image.this is not None and int(image.this) != 0:
                    image.dispose()
            device.stop_acquisition()

    def test_view_is_bounded_exported_in_place_and_ends_with_dispose(self, grabbed):
        numpy = pytest.importorskip("numpy")
        image = grabbed
        pointer = image.get_data()
        view = kelva.buffer.frompointer(pointer)
        size = image.bytes_filled
        assert len(view) == size == image.width * image.height
        last = view[size - 1]
        with pytest.raises(IndexError):
            view[size]
        with pytest.raises(IndexError):
            view[100 * 2**20]
        pixels = numpy.frombuffer(view, dtype=numpy.uint8).reshape(image.height, image.width)
        assert pixels[-1, -1] == last
        assert pixels.ravel().tolist() == [view[i] for i in range(size)]
        view[0] = 255 - view[0]          # no copy: the array reads the image's memory
        assert pixels[0, 0] == view[0]
        # An alive export holds the dispose back; released, the image goes.
        with pytest.raises(BufferError, match="exported view"):
            image.dispose()
        assert image.width > 0
        del pixels
        with memoryview(view) as m:
            assert m.nbytes == size
        image.dispose()
        for use in (lambda: view[0], lambda: view.__setitem__(0, 1), lambda: memoryview(view),
                    lambda: kelva.buffer.frompointer(pointer)[0]):
            with pytest.raises(ValueError, match="the image of this buffer was disposed"):
                use()
        detection = kelva.create_defect_detection(8, 8, kelva.PixelDepth_d8Bit)
        try:
            with pytest.raises(ValueError, match="the image of this buffer was disposed"):
                detection.accumulate_dark(pointer)
        finally:
            detection.dispose()

    def test_view_keeps_the_image_object_alive(self, device, grabbed):
        image = device.get_next_image(WAIT_MS)   # a second image, held by nothing else
        alive = weakref.ref(image)
        view = kelva.buffer.frompointer(image.get_data())
        del image
        gc.collect()
        assert alive() is not None
        assert view[len(view) - 1] >= 0
        alive().dispose()
        with pytest.raises(ValueError):
            view[0]

    def test_dispose_through_another_object_of_the_image_ends_the_view(self, grabbed):
        clone = grabbed.clone()
        record = kelva.PolarComponents()
        record.P0 = clone
        view = kelva.buffer.frompointer(clone.get_data())
        assert len(view) == clone.payload_size
        record.P0.dispose()            # a second Python object of the same image
        with pytest.raises(ValueError, match="the image of this buffer was disposed"):
            view[0]

    def test_image_frames_for_defect_detection_are_size_checked(self, grabbed):
        w, h = grabbed.width, grabbed.height
        fits = kelva.create_defect_detection(w, h, kelva.PixelDepth_d8Bit)
        larger = kelva.create_defect_detection(w, h + 1, kelva.PixelDepth_d8Bit)
        try:
            fits.accumulate_dark(grabbed.get_data())
            with pytest.raises(kelva.InvalidArgumentException, match="the frame holds %d bytes" % (w * h)):
                larger.accumulate_gray(grabbed.get_data())
        finally:
            fits.dispose()
            larger.dispose()


class Recorder(kelva.DeviceEventHandler):
    def __init__(self, fail_first=False, sink=None):
        super().__init__()
        self.ids = [] if sink is None else sink
        self.fail_first = fail_first

    def on_device_event(self, event_id):
        self.ids.append(event_id)
        if self.fail_first and len(self.ids) == 1:
            raise RuntimeError("handler failed on purpose")


def _fire_test_events(device, count):
    node(device, "EventSelector").value = "Test"
    node(device, "EventNotification").value = "On"
    generate = node(device, "TestEventGenerate")
    for _ in range(count):
        generate.execute()


class TestEvents:
    def test_events_reach_a_python_handler_that_is_kept_alive(self, device):
        sink = []
        device.register_handler(Recorder(sink=sink))   # only the module holds the handler now
        gc.collect()
        device.enable_events()
        try:
            _fire_test_events(device, 3)
            assert _wait_until(lambda: len(sink) >= 3)
            assert all(isinstance(i, int) and i >= 0 for i in sink)
        finally:
            device.disable_events()
            device.deregister_handler()

    def test_a_raising_handler_is_reported_and_the_next_event_arrives(self, device):
        # pytest installs its own unraisable hook for the test call: replace it in here.
        unraisable = []
        previous_hook, sys.unraisablehook = sys.unraisablehook, unraisable.append
        recorder = Recorder(fail_first=True)
        device.register_handler(recorder)
        device.enable_events()
        try:
            _fire_test_events(device, 2)
            assert _wait_until(lambda: len(recorder.ids) >= 2)
            assert all(isinstance(i, int) and i >= 0 for i in recorder.ids)
            assert any(isinstance(u.exc_value, RuntimeError) for u in unraisable)
        finally:
            device.disable_events()
            device.deregister_handler()
            sys.unraisablehook = previous_hook


class DataRecorder(kelva.DeviceEventHandler):
    """Reads the event's data feature on the event thread, once the packet is in the node map."""

    FEATURES = {0x9003: "EventTestData", 0x9002: "EventFrameEndFrameID"}

    def __init__(self, device):
        super().__init__()
        self.device = device
        self.values = []

    def on_device_event(self, event_id):
        feature = self.FEATURES.get(event_id)
        if feature:
            self.values.append((event_id, node(self.device, feature).value))

    def of(self, event_id):
        return [value for event, value in list(self.values) if event == event_id]


class TestEventData:
    @pytest.mark.parametrize("extended", [False, True], ids=["16-bit ids", "extended ids"])
    def test_event_data_reads_what_the_camera_sent(self, device, extended):
        recorder = DataRecorder(device)
        device.register_handler(recorder)
        node(device, "GevGVSPExtendedIDMode").value = extended
        device.enable_events()
        try:
            _fire_test_events(device, 2)
            assert _wait_until(lambda: len(recorder.of(0x9003)) >= 2)
            first, second = recorder.of(0x9003)[:2]
            assert first >= 1 and second == first + 1   # the Test event's counter, as sent

            node(device, "EventSelector").value = "FrameEnd"
            node(device, "EventNotification").value = "On"
            device.start_acquisition()
            try:
                image = device.get_next_image(WAIT_MS)
                frame = image.frame_id
                image.dispose()
                # The first frame of the acquisition ends first.
                assert _wait_until(lambda: recorder.of(0x9002))
                assert recorder.of(0x9002)[0] == frame
            finally:
                device.stop_acquisition()
                node(device, "EventNotification").value = "Off"
        finally:
            device.disable_events()
            device.deregister_handler()
            node(device, "GevGVSPExtendedIDMode").value = False


class TestNodeCallbacks:
    def test_callback_gets_the_typed_node_and_failures_reach_the_writer(self, device):
        width = node(device, "Width")
        seen = []
        callback = kelva.PyNodeCallback(width._get_node(), lambda n: seen.append(n), kelva.cbPostOutsideLock)
        handle = width._get_node().register_callback(callback)
        width.value = 48
        assert seen and isinstance(seen[-1], kelva.IInteger) and seen[-1].value == 48
        assert width._get_node().deregister_callback(handle)

        def fail(_):
            raise KeyError("callback failed on purpose")
        failing = kelva.PyNodeCallback(width._get_node(), fail, kelva.cbPostOutsideLock)
        handle = width._get_node().register_callback(failing)
        try:
            with pytest.raises(KeyError):
                width.value = 32
        finally:
            width._get_node().deregister_callback(handle)
        width.value = 32

    def test_a_raising_callback_on_the_event_thread_is_reported(self, device):
        # Event data reaches the node map on the device's event thread, where no caller could
        # catch an exception: each failure goes to the unraisable hook and the next event
        # still calls the callable.
        unraisable = []
        previous_hook, sys.unraisablehook = sys.unraisablehook, unraisable.append
        calls = []

        def fail(changed):
            calls.append((threading.current_thread() is threading.main_thread(), changed.value))
            raise KeyError("callback failed on purpose")
        data = node(device, "EventTestData")._get_node()
        callback = kelva.PyNodeCallback(data, fail, kelva.cbPostOutsideLock)
        handle = data.register_callback(callback)
        device.enable_events()
        try:
            _fire_test_events(device, 2)
            assert _wait_until(lambda: len(calls) >= 2 and len(unraisable) >= 2)
            assert not any(on_main for on_main, _ in calls)
            assert all(isinstance(u.exc_value, KeyError) for u in unraisable)
        finally:
            device.disable_events()
            data.deregister_callback(handle)
            sys.unraisablehook = previous_hook

    def test_callable_is_checked(self, device):
        with pytest.raises(TypeError, match="Need a callable object!"):
            kelva.PyNodeCallback(node(device, "Width")._get_node(), 5, kelva.cbPostOutsideLock)


def _fill(buf, values):
    for i, v in enumerate(values):
        buf[i] = v


class TestPolarization:
    def _raw(self, device):
        node(device, "PixelFormat").value = "Polarized00Mono8"
        device.start_acquisition()
        try:
            image = device.get_next_image(WAIT_MS)
            raw = image.clone()
            image.dispose()
        finally:
            device.stop_acquisition()
            node(device, "PixelFormat").value = "Mono8"
        return raw

    def test_products_of_a_synthetic_image(self, device):
        raw = self._raw(device)
        assert raw.pixel_format == kelva.PfncFormat_Polarized00Mono8
        w, h = raw.width, raw.height
        # Pattern 00 cell: 90 45 / 135 0. Every cell the same: 90 -> 0, 45 -> 50, 135 -> 50, 0 -> 100.
        cell = {(0, 0): 0, (1, 0): 50, (0, 1): 50, (1, 1): 100}
        _fill(kelva.buffer.frompointer(raw.get_data()), [cell[(x % 2, y % 2)] for y in range(h) for x in range(w)])
        parts = kelva.extract_all_polar_components(raw, kelva.PolarDemosaicingAlgorithm__None)
        assert isinstance(parts, kelva.PolarComponents)
        values = [kelva.buffer.frompointer(p.get_data())[0] for p in (parts.P0, parts.P45, parts.P90, parts.P135)]
        assert values == [100, 50, 0, 50]
        assert (parts.P0.width, parts.P0.height) == (w // 2, h // 2)
        single = kelva.extract_polar_component(raw, kelva.PolarComponent_P45, kelva.PolarDemosaicingAlgorithm__None)
        assert kelva.buffer.frompointer(single.get_data())[0] == 50
        stokes = kelva.compute_all_stokes(parts)
        dolp = kelva.compute_do_lp(stokes)
        direct = kelva.compute_do_lp(raw, kelva.PolarDemosaicingAlgorithm__None)
        assert (dolp.width, dolp.height) == (direct.width, direct.height)
        intensity = kelva.compute_intensity(stokes, raw.pixel_format)
        quadrants = kelva.compute_polar_quadrants_image(raw)
        assert (quadrants.width, quadrants.height) == (w, h)
        with pytest.raises(kelva.GenericException):
            kelva.extract_polar_component(raw, 7, kelva.PolarDemosaicingAlgorithm__None)
        held = [parts.P0, parts.P45, parts.P90, parts.P135, stokes.S0, stokes.S1, stokes.S2,
                single, dolp, direct, intensity, quadrants, raw]
        del parts, stokes   # records own no image: every image is still usable
        for image in held:
            assert image.width > 0
            image.dispose()

    def test_records_hold_references_only(self, device):
        raw = self._raw(device)
        record = kelva.PolarComponents()
        assert record.P0 is None
        record.P45 = raw
        assert int(record.P45.this) == int(raw.this)
        record.P45 = None
        assert record.P45 is None
        colour = kelva.PolarComponentsColor()
        green = colour.GreenComponents
        green.P90 = raw
        assert int(colour.GreenComponents.P90.this) == int(raw.this)
        with pytest.raises(kelva.GenericException):
            kelva.compute_ao_lp(None, kelva.PolarDemosaicingAlgorithm__None)
        raw.dispose()


PROGRAMS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "programs")


class TestExit:
    """A program that opens the camera and ends without tidying up: it ends with the status it
    chose, and the camera is free at once for the next opener (the program raised the heartbeat
    time-out to a minute, so only a release of control frees it)."""

    @pytest.mark.parametrize("args, status", [
        (["open", "0"], 0), (["open", "4"], 4), (["stream", "5"], 5), (["events", "6"], 6), (["raise"], 1),
        # Without the module's exit hook the system is left to the libraries' own exit: these
        # pass once the protocol library stops its threads and gives up control at exit.
        (["open", "7", "unhooked"], 7), (["stream", "8", "unhooked"], 8),
    ], ids=lambda value: "-".join(value) if isinstance(value, list) else str(value))
    def test_exit_without_tidying_up(self, system, camera_info, args, status):
        done = subprocess.run([sys.executable, os.path.join(PROGRAMS, "exit_with_camera.py")] + args,
                              capture_output=True, text=True, timeout=300)
        assert done.returncode == status, done.stderr
        assert done.stdout.splitlines() == ["camera open"]
        device = system.create_device(camera_info)
        assert device is not None
        try:
            # Nobody stopped the camera: it may still stream with its parameters locked.
            node(device, "AcquisitionStop").execute()
            node(device, "TLParamsLocked").value = 0
            node(device, "GevHeartbeatTimeout").value = 3000
        finally:
            device.dispose()


# Lines a sanitizer prints (programs of a sanitizer build run with its runtime). A report from a
# thread ended at exit may come while the process ends with status 0: the output is checked.
_SANITIZER_MARKS = ("runtime error:", "ERROR: AddressSanitizer", "AddressSanitizer: CHECK failed")


def _sanitizer_reports(output):
    return [line for line in output.splitlines() if any(mark in line for mark in _SANITIZER_MARKS)]


def _run_program(name, *args, timeout=300):
    started = time.monotonic()
    done = subprocess.run([sys.executable, os.path.join(PROGRAMS, name)] + list(args),
                          capture_output=True, text=True, timeout=timeout)
    return done, time.monotonic() - started


class TestViewsAcrossEnds:
    """A view of an acquired image never reaches the memory its acquisition took back: each end
    of the image is refused while an export is alive, and after it every use of a view raises."""

    @pytest.mark.parametrize("end", ["stop", "device", "system"])
    def test_end_of_the_image_ends_its_views(self, system, camera_info, end):
        done, _ = _run_program("image_views.py", end)
        assert done.returncode == 0, done.stdout + done.stderr


class TestNoCrashFromAnyFace:
    """Cases that once ended the process, each in a child: a node callback that disposes of its
    device while event data is delivered, a second object of a disposed image, and whole-image
    reads running while another thread stops the acquisition."""

    @pytest.mark.parametrize("where", ["inside", "outside"])
    def test_a_node_callback_may_dispose_its_device_during_event_delivery(self, system, camera_info, where):
        done, _ = _run_program("node_callback_dispose.py", where)
        assert done.returncode == 0, done.stdout + done.stderr

    _DISPOSE_ROWS = [(trigger, "device") for trigger in ("value", "from_string", "execute", "invalidate",
                                                         "invalidate_nodes", "start", "stop", "handler_write")] + \
                    [(trigger, "system") for trigger in ("value", "from_string", "execute", "invalidate",
                                                         "invalidate_nodes")]

    @pytest.mark.parametrize("trigger,target", _DISPOSE_ROWS, ids=["-".join(row) for row in _DISPOSE_ROWS])
    def test_a_node_callback_may_dispose_its_device_or_system_whatever_fired_it(self, system, camera_info, trigger,
                                                                                 target):
        done, _ = _run_program("dispose_from_node_callback.py", trigger, target)
        assert done.returncode == 0, done.stdout + done.stderr
        assert not _sanitizer_reports(done.stderr), done.stderr

    def test_a_write_in_progress_when_another_thread_disposes_finishes(self, system, camera_info):
        done, _ = _run_program("write_during_dispose.py")
        assert done.returncode == 0, done.stdout + done.stderr
        assert not _sanitizer_reports(done.stderr), done.stderr

    def test_readers_of_a_disposed_device_get_the_disposes_value_error(self, system, camera_info):
        done, _ = _run_program("readers_of_disposed_device.py")
        assert done.returncode == 0, done.stdout + done.stderr
        assert not _sanitizer_reports(done.stderr), done.stderr

    def test_every_object_of_a_disposed_image_raises(self, system, camera_info):
        done, _ = _run_program("image_objects.py")
        assert done.returncode == 0, done.stdout + done.stderr

    @pytest.mark.parametrize("read", ["clone", "convert", "polar", "aolp"])
    def test_a_read_running_during_a_stop_reads_no_freed_memory(self, system, camera_info, read):
        done, _ = _run_program("reads_during_stop.py", read)
        assert done.returncode == 0, done.stdout + done.stderr


# The calls of calls_during_end.py: every call of a device and of the system.
_DEVICE_CALLS = ["node_map", "tl_device_node_map", "datastream_node_map", "start_and_stop_acquisition",
                 "get_next_image", "enable_and_disable_events", "register_and_deregister_handler",
                 "timestamp_frequency", "info", "calls_on_node_map", "calls_on_tl_device_node_map",
                 "calls_on_datastream_node_map"]
_SYSTEM_CALLS = ["enumerate_devices", "enumerate_devices_of_interface", "enumerate_devices_of_interfaces",
                 "create_device", "system_node_map", "enumerate_interfaces", "interface_node_map",
                 "calls_on_interface_node_map", "calls_on_system_node_map"]
_CALL_END_ROWS = [(call, "device") for call in _DEVICE_CALLS] + \
                 [(call, "system") for call in _DEVICE_CALLS + _SYSTEM_CALLS]


class TestCallsDuringAnEnd:
    """A call of a device or of the system loops on a thread while the main thread disposes of the
    device or of the system, each row in a child for a few rounds: it runs whole or raises the
    dispose's ValueError, never another error, a hang or a crash. A thread waiting for an image is
    told which end woke it."""

    @pytest.mark.parametrize("call,end", _CALL_END_ROWS, ids=["-".join(row) for row in _CALL_END_ROWS])
    def test_a_call_runs_whole_or_raises_the_disposes_value_error(self, system, camera_info, call, end):
        done, _ = _run_program("calls_during_end.py", call, end, "3")
        assert done.returncode == 0, done.stdout + done.stderr
        assert not _sanitizer_reports(done.stderr), done.stderr

    @pytest.mark.parametrize("end", ["stop", "device", "system"])
    def test_a_wait_for_an_image_is_told_the_end_that_woke_it(self, system, camera_info, end):
        done, _ = _run_program("wait_during_end.py", end, "5")
        assert done.returncode == 0, done.stdout + done.stderr
        assert not _sanitizer_reports(done.stderr), done.stderr

    def test_a_handler_may_dispose_its_device_while_another_thread_disables_its_events(self, system, camera_info):
        done, _ = _run_program("dispose_in_handler_while_disabling.py")
        assert done.returncode == 0, done.stdout + done.stderr
        assert not _sanitizer_reports(done.stderr), done.stderr

    def test_disable_events_in_a_node_callback_while_the_handler_waits_for_its_map_is_refused(self, system,
                                                                                               camera_info):
        done, _ = _run_program("disable_events_in_node_callback.py")
        assert done.returncode == 0, done.stdout + done.stderr
        assert not _sanitizer_reports(done.stderr), done.stderr


# The rows of handout_during_end.py: the device's maps under either dispose, the interface's and
# the system's under the system's; on a node handed out during the end, on a map so handed out, and
# on a chunk adapter attached to the map meanwhile.
_HANDOUT_MAPS = [(name, "device") for name in ("node_map", "tl_device_node_map", "datastream_node_map")] + \
                [(name, "system") for name in ("node_map", "tl_device_node_map", "datastream_node_map",
                                               "interface_node_map", "system_node_map")]
_HANDOUT_ROWS = [(name, end, call) for name, end in _HANDOUT_MAPS
                 for call in ("read", "write", "register_callback", "get_node", "invalidate_nodes", "poll",
                              "attach_adapter")]


class TestHandOutsDuringAnEnd:
    """A node or a node map is handed out on a thread while the main thread disposes of what lent
    its map (or an adapter is attached to the map), the thread held (a test pause) at the moment
    the module ties it to that lender until the end has emptied what was lent before; after the
    dispose returned the thread calls it. The
    hand-out or the call raises the dispose's own ValueError wherever the end freed the map, and
    nothing reads freed memory; each row in a child."""

    @pytest.mark.parametrize("node_map,end,call", _HANDOUT_ROWS, ids=["-".join(row) for row in _HANDOUT_ROWS])
    def test_what_is_handed_out_during_the_end_is_refused_with_its_text(self, system, camera_info, node_map, end,
                                                                         call):
        done, _ = _run_program("handout_during_end.py", node_map, end, call)
        assert done.returncode == 0, done.stdout + done.stderr
        assert not _sanitizer_reports(done.stderr), done.stderr


class TestImagesOfAnEndedAcquisition:
    """The end of an acquisition (stop, the device's dispose, the system's dispose), each row in
    a child: it returns while threads keep converting its image and refuses their later reads,
    and an image kept across it never reaches a later acquisition's buffers."""

    @pytest.mark.parametrize("end", ["stop", "device", "system"])
    def test_an_end_returns_while_threads_keep_reading_its_image(self, system, camera_info, end):
        done, _ = _run_program("ended_acquisition.py", "reading", end)
        assert done.returncode == 0, done.stdout + done.stderr
        assert not _sanitizer_reports(done.stderr), done.stderr

    @pytest.mark.parametrize("end", ["stop", "device", "system"])
    def test_an_image_kept_across_an_end_never_reaches_a_later_acquisition(self, system, camera_info, end):
        done, _ = _run_program("ended_acquisition.py", "kept", end)
        assert done.returncode == 0, done.stdout + done.stderr
        assert not _sanitizer_reports(done.stderr), done.stderr


class TestExitsAndForks:
    """Child programs that end as they chose, within a generous time (a hang fails by time-out)."""

    @pytest.mark.parametrize("args", [["wait"], ["loop"], ["wait", "unhooked"], ["loop", "unhooked"]],
                             ids="-".join)
    def test_exit_while_a_daemon_thread_grabs(self, system, camera_info, args):
        # Where the thread is when the interpreter finalises varies from run to run: a few runs
        # each, so that a thread taken back the lock at the wrong moment is met.
        for _ in range(3):
            done, _ = _run_program("wait_at_exit.py", *args)
            assert done.returncode == 0, done.stderr
            assert done.stdout.splitlines() == ["exiting"]
            assert not _sanitizer_reports(done.stderr), done.stderr

    def test_forked_child_exits_and_leaves_the_parents_camera_alone(self, system, camera_info):
        done, _ = _run_program("fork_child.py")
        assert done.returncode == 0, done.stdout + done.stderr
        assert not _sanitizer_reports(done.stderr), done.stderr

    def test_forked_worker_cannot_use_what_it_inherited_and_the_parent_streams_on(self, system, camera_info):
        # A multiprocessing worker (fork) reads a node, stops, disposes, grabs, reads an image
        # and its bytes through the parent's objects: each raises ValueError naming the fork,
        # and the parent loses no node read and no image.
        done, _ = _run_program("fork_inherited.py")
        assert done.returncode == 0, done.stdout + done.stderr
        assert not _sanitizer_reports(done.stderr), done.stderr

    def test_device_disposed_while_another_thread_waits_without_limit(self, system, camera_info):
        done, _ = _run_program("dispose_while_waiting.py", "20")
        assert done.returncode == 0, done.stdout + done.stderr
        assert not _sanitizer_reports(done.stderr), done.stderr

    def test_buffers_beyond_the_address_space_limit_are_refused_and_the_next_start_runs(self, system, camera_info):
        done, _ = _run_program("start_under_address_limit.py")
        assert done.returncode == 0, done.stdout + done.stderr
        assert not _sanitizer_reports(done.stderr), done.stderr

    @pytest.mark.parametrize("mode", ["endless", "timed"])
    def test_ctrl_c_ends_a_wait_for_an_image(self, system, camera_info, mode):
        child = subprocess.Popen([sys.executable, os.path.join(PROGRAMS, "interrupt_wait.py"), mode],
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        try:
            assert child.stdout.readline() == "waiting\n"
            # A signal before the wait began would end the program outside it: send it once the
            # main thread sleeps, which after "waiting" it first does inside get_next_image.
            assert _wait_until(lambda: _thread_state(child.pid) == "S", 60.0)
            child.send_signal(signal.SIGINT)
            out, err = child.communicate(timeout=120)
        finally:
            if child.poll() is None:
                child.kill()
                child.communicate()
        assert child.returncode == 0, err
        assert out.splitlines() == ["interrupted"]


# The calls of dispose_during_call.py: each reads a whole image, or a record of images.
_WHOLE_IMAGE_CALLS = [
    "clone", "convert", "clone-acquired", "extract_all_polar_components-acquired", "extract_polar_component",
    "extract_all_polar_components", "extract_all_polar_components_color", "compute_ao_lp-image",
    "compute_do_lp-image", "compute_intensity-image", "compute_polar_quadrants_image", "compute_stokes_s0",
    "compute_stokes_s1", "compute_stokes_s2", "compute_all_stokes", "compute_ao_lp-stokes", "compute_do_lp-stokes",
    "compute_intensity-stokes",
]


def _child_environment(**extra):
    """The environment of a child program. Large allocations always get pages of their own, which
    a free gives back at once, so that a read of a freed image ends the process in a normal build
    too; a sanitizer build reports it anyway (and, with `no_quarantine`, reuses freed addresses
    at once)."""
    env = dict(os.environ, MALLOC_MMAP_THRESHOLD_="131072")
    if extra.pop("no_quarantine", False):
        env["ASAN_OPTIONS"] = ":".join(filter(None, [env.get("ASAN_OPTIONS"), "quarantine_size_mb=0",
                                                     "thread_local_quarantine_size_kb=0"]))
    env.update(extra)
    return env


class TestImagesSharedBetweenThreads:
    """An image object used on several threads: its dispose waits for a call running on it on
    another thread and refuses later calls; a record's member never reaches another image than
    the one it was set to. Each case in a child, as these once ended the process."""

    @pytest.mark.parametrize("call", _WHOLE_IMAGE_CALLS)
    def test_a_dispose_waits_for_a_call_on_its_image_on_another_thread(self, system, camera_info, call):
        done = subprocess.run([sys.executable, os.path.join(PROGRAMS, "dispose_during_call.py"), call],
                              capture_output=True, text=True, timeout=300, env=_child_environment())
        assert done.returncode == 0, done.stdout + done.stderr
        assert not _sanitizer_reports(done.stderr), done.stderr

    @pytest.mark.parametrize("kind", ["components", "stokes", "colour", "returned"])
    def test_a_member_whose_image_was_disposed_never_reaches_a_new_image_at_its_address(self, system, camera_info,
                                                                                          kind):
        done = subprocess.run([sys.executable, os.path.join(PROGRAMS, "member_after_dispose.py"), kind],
                              capture_output=True, text=True, timeout=300,
                              env=_child_environment(no_quarantine=True))
        assert done.returncode == 0, done.stdout + done.stderr
        assert not _sanitizer_reports(done.stderr), done.stderr


class TestImageEnds:
    """An acquired image and its chunk node ended while they are in use, each row in a child (a
    crash or a hang fails its row only): a chunk node's callback disposes of its image whatever
    fired it; another thread ends the image while a chunk node call is in progress; a thread reads
    the chunk node without pause while another ends the image; the image is disposed through
    another object of it. Nothing reads freed memory, nothing waits for ever, and what is refused
    names the end."""

    _ROWS = [("callback", trigger) for trigger in ("stop", "device", "system", "invalidate", "invalidate_nodes",
                                                    "impose_max")] + \
            [(kind, end) for kind in ("during", "reading") for end in ("image", "stop", "device", "system")] + \
            [("other_object", "image")]

    @pytest.mark.parametrize("kind,trigger", _ROWS, ids=["-".join(row) for row in _ROWS])
    def test_no_freed_memory_no_hang_the_ends_own_text(self, system, camera_info, kind, trigger):
        done = subprocess.run([sys.executable, os.path.join(PROGRAMS, "image_end.py"), kind, trigger],
                              capture_output=True, text=True, timeout=300, env=_child_environment())
        assert done.returncode == 0, done.stdout + done.stderr
        assert not _sanitizer_reports(done.stderr), done.stderr
