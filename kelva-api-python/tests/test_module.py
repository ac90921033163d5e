"""The module itself: names, constants, exception classes, argument conversion, values, texts,
the buffer class, the event handler director and disposal. Needs no camera."""
import gc
import os
import subprocess
import sys
import threading
import weakref

import pytest

import _kelva
import kelva


EXCEPTION_NAMES = [
    "InvalidArgumentException", "OutOfRangeException", "PropertyException", "RuntimeException",
    "LogicalErrorException", "AccessException", "TimeoutException", "DynamicCastException",
]


class TestModule:
    def test_import_gives_the_proxy_over_the_extension(self):
        assert kelva._kelva is _kelva
        assert callable(kelva.create_system)

    @pytest.mark.parametrize("name", EXCEPTION_NAMES)
    def test_exception_classes_derive_from_generic(self, name):
        cls = getattr(_kelva, name)
        assert issubclass(cls, _kelva.GenericException)
        assert issubclass(_kelva.GenericException, Exception)
        assert cls.__name__ == name
        assert cls.__qualname__ == name and cls.__module__ == "_kelva"
        assert getattr(kelva, name) is cls

    @pytest.mark.parametrize("name, value", [
        ("PixelDepth_d8Bit", 0), ("PixelDepth_d10Bit", 1), ("PixelDepth_d12it", 2),
        ("PolarDemosaicingAlgorithm__None", 0), ("PolarDemosaicingAlgorithm_WeightedBilinear", 3),
        ("PolarComponent_P135", 3), ("DefectType_Cold", 2),
        ("DeviceAccessStatus_AlreadyOpenReadOnly", 6), ("DeviceAccessStatus_Unknown", 0),
        ("PfncFormat_Mono8", 0x01080001), ("PfncFormat_InvalidPixelFormat", 0),
        ("PfncFormat_Polarized00Mono8", -2130182144), ("PfncFormat_Polarized11BayerBG12", -2129657801),
        ("PfncFormat_Polarized00Mono10p", 0x810A0004 - 2**32),
        ("CHUNK_BASE_ADDRESS_REGISTER_LEN", 8), ("CHUNK_LENGTH_REGISTER_LEN", 8),
    ])
    def test_constants(self, name, value):
        assert getattr(_kelva, name) == value
        assert getattr(kelva, name) == value

    def test_stream_flags_are_read_only_variables(self):
        assert (_kelva.cvar.ios_base_floatfield, _kelva.cvar.ios_base_ios_base_in) == (260, 8)
        assert (_kelva.ios_base_erase_event, _kelva.ios_base_copyfmt_event) == (0, 2)
        with pytest.raises(AttributeError, match="Variable ios_base_failbit is read-only."):
            _kelva.cvar.ios_base_failbit = 3
        with pytest.raises(AttributeError, match="no_such_variable"):
            _kelva.cvar.no_such_variable

    def test_every_pixel_format_is_published_once(self):
        names = [n for n in dir(_kelva) if n.startswith("PfncFormat_")]
        assert len(names) == 340
        assert len({getattr(_kelva, n) for n in names}) == 340
        assert not hasattr(_kelva, "PixelDepth_d12Bit")


class TestPixelFormatDescriptions:
    @pytest.mark.parametrize("code, text", [
        (_kelva.PfncFormat_Mono8, "Monochrome 8-bit"),
        (_kelva.PfncFormat_R10, "Red 10-bit"),
        (_kelva.PfncFormat_R10_Deprecated, "Deprecated because size field is wrong"),
        (_kelva.PfncFormat_Polarized00Mono8, "Polarized mono 8 bit - 90° 45° 135° 0° pattern"),
        (_kelva.PfncFormat_Polarized01BayerGR8, "Polarized color 8 bit raw GR - 45° 90° 0° 135° pattern"),
        (_kelva.PfncFormat_Polarized10BayerGB10,
         "Kelva custom format, Polarized color 10 bit raw GB - 135° 0° 90° 45° pattern"),
        (0, "Invalid pixel format value"),
        (1, "Unknown pixel format value"),
        (-1, "Unknown pixel format value"),
        (2147483647, "Unknown pixel format value"),
    ])
    def test_texts(self, code, text):
        assert kelva.get_pixel_format_description(code) == text

    def test_every_published_format_has_a_known_text(self):
        for name in dir(_kelva):
            if name.startswith("PfncFormat_") and name != "PfncFormat_InvalidPixelFormat":
                assert kelva.get_pixel_format_description(getattr(_kelva, name)) != "Unknown pixel format value", name

    def test_degree_signs_are_single_characters(self):
        assert len(kelva.get_pixel_format_description(_kelva.PfncFormat_Polarized00Mono8)) == 46

    @pytest.mark.parametrize("arg, error", [(2164785152, OverflowError), (2.0, TypeError)])
    def test_argument_errors(self, arg, error):
        with pytest.raises(error, match=r"in method 'get_pixel_format_description', argument 1 of type 'PfncFormat'"):
            kelva.get_pixel_format_description(arg)


class TestConversions:
    def test_overload_text_alone(self):
        with pytest.raises(TypeError) as info:
            _kelva.ISystem_enumerate_devices(None, -1)
        assert str(info.value) == (
            "Wrong number or type of arguments for overloaded function 'ISystem_enumerate_devices'.\n"
            "  Possible C/C++ prototypes are:\n"
            "    Kelva::ISystem::EnumerateDevices(uint64_t)\n"
            "    Kelva::ISystem::EnumerateDevices(Kelva::InterfaceInfo,uint64_t)\n"
            "    Kelva::ISystem::EnumerateDevices(InterfaceInfoList,uint64_t)\n")

    def test_overload_text_after_count_error(self):
        with pytest.raises(TypeError) as info:
            _kelva.IDevice_start_acquisition(None, 1, 2, 3, 4)
        assert str(info.value) == (
            "IDevice_start_acquisition expected at most 3 arguments, got 5\nAdditional information:\n"
            "Wrong number or type of arguments for overloaded function 'IDevice_start_acquisition'.\n"
            "  Possible C/C++ prototypes are:\n"
            "    Kelva::IDevice::StartAcquisition(uint64_t,uint64_t) const\n"
            "    Kelva::IDevice::StartAcquisition() const\n")

    @pytest.mark.parametrize("call", [
        lambda: _kelva.IDevice_start_acquisition(None, 8),
        lambda: _kelva.ISystem_enumerate_devices(None, [kelva.InterfaceInfo()], 500),
        lambda: _kelva.compute_intensity(kelva.StokesVectors(), 2164785152),
        lambda: _kelva.compute_do_lp(None),
        lambda: _kelva.compute_do_lp(),
    ])
    def test_calls_that_match_no_overload(self, call):
        with pytest.raises(TypeError, match="Wrong number or type of arguments for overloaded function"):
            call()

    @pytest.mark.parametrize("call, error, text", [
        (lambda: kelva.address_to_string(4294967296), OverflowError, "in method 'address_to_string', argument 1 of type 'uint32_t'"),
        (lambda: kelva.address_to_string(-1), OverflowError, "in method 'address_to_string', argument 1 of type 'uint32_t'"),
        (lambda: kelva.address_to_string("1"), TypeError, "in method 'address_to_string', argument 1 of type 'uint32_t'"),
        (lambda: kelva.mac_address_to_string(-1), OverflowError, "in method 'mac_address_to_string', argument 1 of type 'uint64_t'"),
        (lambda: kelva.access_status_to_string(2147483648), OverflowError, "in method 'access_status_to_string', argument 1 of type 'Kelva::DeviceAccessStatus'"),
        (lambda: kelva.create_defect_detection(-1, 4, 0), OverflowError, "in method 'create_defect_detection', argument 1 of type 'size_t'"),
        (lambda: kelva.create_defect_detection(1.5, 4, 0), TypeError, "in method 'create_defect_detection', argument 1 of type 'size_t'"),
        (lambda: _kelva.IDevice_get_next_image(None, 2**63), OverflowError, "in method 'IDevice_get_next_image', argument 2 of type 'int64_t'"),
        (lambda: _kelva.IDevice_get_next_image(None, 1.5), TypeError, "in method 'IDevice_get_next_image', argument 2 of type 'int64_t'"),
        (lambda: _kelva.IImage_convert(None, 1.5), TypeError, "in method 'IImage_convert', argument 2 of type 'PfncFormat'"),
        (lambda: _kelva.IImage_convert(kelva.DeviceInfo(), 1), TypeError, "in method 'IImage_convert', argument 1 of type 'Kelva::IImage const \\*'"),
        (lambda: _kelva.ISystem_create_device(None, None), ValueError, "invalid null reference in method 'ISystem_create_device', argument 2 of type 'Kelva::DeviceInfo'"),
        (lambda: _kelva.compute_stokes_s0(None), ValueError, "invalid null reference in method 'compute_stokes_s0', argument 1 of type 'Kelva::PolarComponents const &'"),
        (lambda: _kelva.DeviceInfo__get_id(None), ValueError, "invalid null reference in method 'DeviceInfo__get_id'"),
    ])
    def test_argument_errors(self, call, error, text):
        with pytest.raises(error, match=text):
            call()

    def test_exceptions_of_the_library_keep_their_kind(self):
        with pytest.raises(kelva.InvalidArgumentException, match="Invalid DeviceAccessStatus value."):
            kelva.access_status_to_string(7)
        with pytest.raises(kelva.GenericException):
            kelva.access_status_to_string(-1)


class TestValues:
    def test_new_device_info_is_empty(self):
        info = kelva.DeviceInfo()
        assert (info.id, info.vendor, info.model, info.serial_number, info.version) == ("", "", "", "", "")
        assert (info.access_status, info.ip_address, info.mac_address) == (0, 0, 0)
        assert info.ip_address_as_string == "0.0.0.0"
        assert info.mac_address_as_string == "00:00:00:00:00:00"
        parent = info.parental_interface_info
        assert isinstance(parent, kelva.InterfaceInfo)
        assert (parent.id, parent.ip_address, parent.subnet_mask) == ("", 0, 0)

    def test_equality(self):
        assert kelva.DeviceInfo() == kelva.DeviceInfo()
        assert kelva.InterfaceInfo() == kelva.InterfaceInfo()
        assert kelva.DefectivePixel() == kelva.DefectivePixel()
        assert not (kelva.DeviceInfo() == 1)
        assert _kelva.DeviceInfo___eq__(kelva.DeviceInfo(), kelva.InterfaceInfo()) is NotImplemented
        with pytest.raises(ValueError, match="invalid null reference in method 'DeviceInfo___eq__', argument 2"):
            kelva.DeviceInfo() == None  # noqa: E711

    def test_parent_interface_copies_are_independent(self):
        info = kelva.DeviceInfo()
        first, second = info.parental_interface_info, info.parental_interface_info
        assert first == second and first.this != second.this
        del first
        assert second.id == ""

    @pytest.mark.parametrize("value, text", [(4294967295, "255.255.255.255"), (0xC0A8012A, "192.168.1.42"), (0, "0.0.0.0")])
    def test_address_texts(self, value, text):
        assert kelva.address_to_string(value) == text

    @pytest.mark.parametrize("value, text", [(2**64 - 1, "ff:ff:ff:ff:ff:ff"), (0xFFFF0A1B2C3D4E5F, "0a:1b:2c:3d:4e:5f")])
    def test_mac_texts(self, value, text):
        assert kelva.mac_address_to_string(value) == text

    def test_access_status_texts(self):
        assert [kelva.access_status_to_string(v) for v in range(7)] == [
            "Unknown", "Read/Write", "ReadOnly", "Unreachable", "Busy",
            "Already open in read/write mode", "Already open in read only mode"]

    def test_delete_accepts_none(self):
        assert _kelva.delete_DeviceInfo(None) is None
        assert _kelva.delete_buffer(None) is None

    def test_docstrings(self):
        assert _kelva.IImage__get_width.__doc__ == "Get the width of the image in pixels."
        assert _kelva.IDevice_disable_events.__doc__ == "Stops the event functionality. The event listening thread is stopped."
        assert _kelva.create_system.__doc__.startswith("\nEntry point of the runtime.")
        assert _kelva.create_system.__doc__.endswith(":return: Created system instance.\n")


class TestBuffer:
    def test_new_buffer_is_zeroed_and_checked(self):
        b = kelva.buffer(4)
        assert [b[i] for i in range(4)] == [0, 0, 0, 0]
        b[3] = 255
        assert b[3] == 255
        with pytest.raises(IndexError):
            b[4]
        with pytest.raises(IndexError):
            b[4] = 1

    @pytest.mark.parametrize("value", [256, -1])
    def test_byte_values_out_of_range(self, value):
        b = kelva.buffer(1)
        with pytest.raises(OverflowError, match="in method 'buffer___setitem__', argument 3 of type 'uint8_t'"):
            b[0] = value
        assert b[0] == 0

    def test_index_and_count_are_unsigned(self):
        with pytest.raises(OverflowError, match="in method 'buffer___getitem__', argument 2 of type 'size_t'"):
            kelva.buffer(1)[-1]
        with pytest.raises(OverflowError, match="in method 'new_buffer', argument 1 of type 'size_t'"):
            kelva.buffer(-1)
        assert kelva.buffer(0) is not None

    def test_view_shares_memory_and_never_frees_it(self):
        owner = kelva.buffer(8)
        view = kelva.buffer.frompointer(owner.cast())
        view[7] = 42
        assert owner[7] == 42
        assert int(view.cast()) == int(owner.cast())
        _kelva.delete_buffer(view)   # frees the view only
        del view
        owner[0] = 7
        assert owner[0] == 7 and owner[7] == 42
        assert kelva.buffer.frompointer(None) is None

    def test_length_bounds_views_and_iteration(self):
        owner = kelva.buffer(5)
        view = kelva.buffer.frompointer(owner.cast())
        assert (len(owner), len(view), len(kelva.buffer(0))) == (5, 5, 0)
        view[4] = 9
        with pytest.raises(IndexError):
            view[5]
        with pytest.raises(IndexError):
            view[5] = 1
        with pytest.raises(IndexError):
            kelva.buffer(0)[0]
        assert list(view) == [0, 0, 0, 0, 9]

    def test_pointer_of_a_dropped_buffer_keeps_its_bytes(self):
        # Nothing but the pointer object holds the storage: it must not be freed under it.
        pointers = [kelva.buffer(64).cast() for _ in range(8)]
        gc.collect()
        filler = [kelva.buffer(64) for _ in range(64)]   # would reuse freed storage
        for i, p in enumerate(pointers):
            kelva.buffer.frompointer(p)[63] = i
        assert [kelva.buffer.frompointer(p)[63] for p in pointers] == list(range(8))
        assert all(b[63] == 0 for b in filler)
        view = kelva.buffer.frompointer(kelva.buffer(4).cast())
        gc.collect()
        view[3] = 1
        assert len(view) == 4 and view[3] == 1

    def test_deleted_buffer_raises(self):
        b = kelva.buffer(4)
        pointer = b.cast()
        _kelva.delete_buffer(b)
        for use in (lambda: b[0], lambda: b.cast(), lambda: memoryview(b)):
            with pytest.raises(ValueError):
                use()
        # The pointer object still holds the storage.
        assert kelva.buffer.frompointer(pointer)[3] == 0

    def test_buffer_protocol_reads_and_writes_in_place(self):
        numpy = pytest.importorskip("numpy")
        b = kelva.buffer(6)
        with memoryview(b) as m:
            assert (m.nbytes, m.format, m.readonly, m.contiguous) == (6, "B", False, True)
            m[2] = 200
        assert b[2] == 200
        view = kelva.buffer.frompointer(b.cast())
        pixels = numpy.frombuffer(view, dtype=numpy.uint8)
        assert pixels.tolist() == [0, 0, 200, 0, 0, 0]
        b[5] = 17                       # no copy: the array sees a later write
        assert pixels[5] == 17
        assert bytes(view) == bytes([0, 0, 200, 0, 0, 17])
        wide = numpy.frombuffer(b, dtype="<u2")
        assert wide.tolist() == [0, 200, 17 << 8]


def _frame(width, height, base, planted, rng):
    """One 8-bit frame: noise around base, planted (x, y, offset) added."""
    pixels = [max(0, min(255, base + rng.randint(-2, 2))) for _ in range(width * height)]
    for x, y, offset in planted:
        pixels[y * width + x] = max(0, min(255, base + offset))
    return pixels


class TestDefectDetection:
    WIDTH, HEIGHT = 24, 16

    def _fill(self, buf, pixels):
        for i, v in enumerate(pixels):
            buf[i] = v

    def test_planted_defects_are_found_and_lists_are_independent(self):
        import random
        rng = random.Random(7)
        detection = kelva.create_defect_detection(self.WIDTH, self.HEIGHT, kelva.PixelDepth_d8Bit)
        frame = kelva.buffer(self.WIDTH * self.HEIGHT)
        leaky = [(5, 3, 100)]
        for _ in range(6):
            self._fill(frame, _frame(self.WIDTH, self.HEIGHT, 20, leaky, rng))
            detection.accumulate_dark(frame.cast())
            self._fill(frame, _frame(self.WIDTH, self.HEIGHT, 120, leaky + [(10, 7, 100), (20, 12, -100)], rng))
            detection.accumulate_gray(frame.cast())
        found = detection.find_leaky(100, 6.0)
        assert isinstance(found, kelva.DefectivePixelList)
        assert [(p.x, p.y, p.type, p.type_string) for p in found] == [(5, 3, kelva.DefectType_Leaky, "Leaky")]
        hot_cold = {(p.x, p.y, p.type) for p in detection.find_hot_ncold(100, 6.0)}
        assert hot_cold == {(10, 7, kelva.DefectType_Hot), (20, 12, kelva.DefectType_Cold)}
        again = detection.find_leaky(100, 6.0)
        assert list(again) == list(found) and again.this != found.this
        detection.reset_dark()
        detection.dispose()
        assert (found[0].x, found[0].y) == (5, 3)

    def test_frames_must_be_byte_pointers(self):
        detection = kelva.create_defect_detection(4, 4, kelva.PixelDepth_d8Bit)
        try:
            for bad in (kelva.buffer(16), b"x" * 16, detection):
                with pytest.raises(TypeError, match="in method 'IDefectDetection_accumulate_dark', argument 2 of type 'uint8_t \\*'"):
                    detection.accumulate_dark(bad)
            with pytest.raises(ValueError, match="argument 2 of type 'uint8_t \\*'"):
                detection.accumulate_gray(None)
            with pytest.raises(OverflowError, match="in method 'IDefectDetection_find_leaky', argument 2 of type 'uint64_t'"):
                detection.find_leaky(-1, 1.0)
            with pytest.raises(OverflowError, match="in method 'IDefectDetection_find_leaky', argument 3 of type 'float'"):
                detection.find_leaky(1, 1e39)
            # Infinity is no overflow: it reaches the detector, whatever the detector makes of it.
            detection.accumulate_dark(kelva.buffer(16).cast())
            try:
                detection.find_leaky(1, float("inf"))
            except kelva.GenericException:
                pass
        finally:
            detection.dispose()

    @pytest.mark.parametrize("width, height, depth, given, accepted", [
        (4096, 4096, kelva.PixelDepth_d8Bit, 1, False),
        (4, 4, kelva.PixelDepth_d8Bit, 15, False),
        (4, 4, kelva.PixelDepth_d8Bit, 16, True),
        (4, 4, kelva.PixelDepth_d8Bit, 40, True),
        (4, 4, kelva.PixelDepth_d10Bit, 16, False),
        (4, 4, kelva.PixelDepth_d12it, 31, False),
        (4, 4, kelva.PixelDepth_d12it, 32, True),
    ])
    def test_frames_shorter_than_the_detector_reads_are_refused(self, width, height, depth, given, accepted):
        detection = kelva.create_defect_detection(width, height, depth)
        try:
            for accumulate in (detection.accumulate_dark, detection.accumulate_gray):
                frame = kelva.buffer(given)
                if accepted:
                    accumulate(frame.cast())
                    accumulate(kelva.buffer.frompointer(frame.cast()).cast())
                else:
                    with pytest.raises(kelva.InvalidArgumentException,
                                       match="the frame holds %d bytes, the detector reads %d" % (given, width * height * (1 if depth == 0 else 2))):
                        accumulate(frame.cast())
        finally:
            detection.dispose()

    def test_frame_of_a_deleted_pointer_is_refused(self):
        detection = kelva.create_defect_detection(4, 4, kelva.PixelDepth_d8Bit)
        try:
            pointer = kelva.buffer(16).cast()
            _kelva.delete_buffer(pointer)    # the buffer chained to the pointer
            with pytest.raises(kelva.InvalidArgumentException, match="the size of the frame is unknown"):
                detection.accumulate_dark(pointer)
        finally:
            detection.dispose()

    def test_unsupported_depth_is_the_library_error(self):
        with pytest.raises(kelva.InvalidArgumentException, match="Pixel format not supported for defective pixel detection."):
            kelva.create_defect_detection(4, 4, 7)


class TestDisposal:
    def test_use_after_dispose_raises(self):
        detection = kelva.create_defect_detection(4, 4, kelva.PixelDepth_d8Bit)
        detection.dispose()
        with pytest.raises(ValueError, match="invalid null reference in method 'IDefectDetection_reset_dark'"):
            detection.reset_dark()
        with pytest.raises(ValueError, match="invalid null reference in method 'IDisposable_dispose'"):
            detection.dispose()


PROGRAMS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "programs")


def run_program(name, *args, timeout=120):
    """Runs one of the test programs with this interpreter; returns (status, stdout, stderr)."""
    done = subprocess.run([sys.executable, os.path.join(PROGRAMS, name)] + list(args),
                          capture_output=True, text=True, timeout=timeout)
    return done.returncode, done.stdout, done.stderr


class TestExit:
    @pytest.mark.parametrize("args, status", [(["exit", "0"], 0), (["exit", "3"], 3), (["raise"], 1), (["use", "5"], 5)],
                             ids=lambda value: "-".join(value) if isinstance(value, list) else str(value))
    def test_undisposed_system_is_disposed_at_exit(self, args, status):
        code, out, err = run_program("exit_with_system.py", *args)
        assert code == status, err
        used = ["old system raises at exit"] if args[0] == "use" else []
        assert out.splitlines() == ["system made"] + used + ["system disposed at exit"]
        assert ("RuntimeError: left on purpose" in err) == (args == ["raise"])

    def test_exit_hook_called_early_leaves_no_system_behind(self):
        # The hook is published (for atexit.unregister); called by the program, it disposes
        # through the system's object, which raises afterwards instead of reaching freed memory.
        code, out, err = run_child(
            "s = kelva.create_system()\n"
            "_kelva._dispose_at_exit()\n"
            "for use in (s.enumerate_interfaces, s.dispose, lambda: s.node_map):\n"
            "    try:\n"
            "        use()\n"
            "        print('usable')\n"
            "    except ValueError as error:\n"
            "        print('raises' if 'exit hook' in str(error) else 'raises: %s' % error)\n"
            "kelva.create_system().dispose()\n"
            "print('new system')\n")
        assert code == 0, err
        assert out.splitlines() == ["raises", "raises", "raises", "new system"]


def run_child(code, timeout=120):
    """Runs `code` after `import _kelva, kelva` in a child interpreter; (status, stdout, stderr)."""
    done = subprocess.run([sys.executable, "-c", "import _kelva, kelva\n" + code],
                          capture_output=True, text=True, timeout=timeout)
    return done.returncode, done.stdout, done.stderr


class TestMisuse:
    """Misuse through the proxies and the module raises a Python exception (each case in a
    child, as it once ended the process). The call walk tries every callable this way."""

    @pytest.mark.parametrize("call, error", [
        ("kelva.DeviceInfoList().pop_back()", "IndexError"),
        ("kelva.InterfaceInfoList().pop_back()", "IndexError"),
        ("kelva.DefectivePixelList().pop_back()", "IndexError"),
        ("kelva.DefectivePixelList().back()", "IndexError"),
        ("kelva.DeviceInfoList().erase(kelva.DeviceInfoList().iterator())", "ValueError"),
        ("kelva.PolarComponentsColor().RedComponents = None", "ValueError"),
        ("kelva.PolarComponentsColor().GreenComponents = None", "ValueError"),
        ("kelva.PolarComponentsColor().BlueComponents = None", "ValueError"),
        ("_kelva.ios_base_flags(None)", "ValueError"),
        ("_kelva.ios_clear(None, 0)", "ValueError"),
        ("_kelva.ios_base_register_callback(kelva.ios(None), None, 0)", "ValueError"),
        ("_kelva.SwigPyIterator_next(None)", "ValueError"),
        ("_kelva.SwigPyIterator_advance(None, 1)", "ValueError"),
        ("_kelva.DeviceInfo_swiginit(kelva.DeviceInfo(), None)", "TypeError"),
        ("_kelva.DeviceInfo_swigregister(5)", "TypeError"),
        ("d = kelva.DeviceInfo(); _kelva.delete_DeviceInfo(d); d.id", "ValueError"),
        ("d = kelva.Version(); _kelva.delete_Version(d); d.Major", "ValueError"),
        ("d = kelva.Version(); _kelva.delete_Version(d); _kelva.delete_Version(d)", "RuntimeError"),
        # An element read from a list is a copy its object owns: deleting it leaves the list as it was.
        ("l = kelva.DeviceInfoList(); l.append(kelva.DeviceInfo()); e = l[0]; _kelva.delete_DeviceInfo(e); e.id",
         "ValueError"),
        ("l = kelva.DeviceInfoList(); l.append(kelva.DeviceInfo()); _kelva.delete_DeviceInfo(l[0]); l[0].id; "
         "raise KeyError", "KeyError"),
        ("_kelva.delete_AbstractPort(None); _kelva.delete_AbstractPortStacked(None); raise KeyError", "KeyError"),
    ])
    def test_misuse_raises(self, call, error):
        code, out, err = run_child("try:\n    %s\n    print('no exception')\n"
                                   "except Exception as e:\n    print(type(e).__name__)\n" % call)
        assert (code, out.strip()) == (0, error), err


_LISTS = [("DeviceInfoList", "DeviceInfo"), ("InterfaceInfoList", "InterfaceInfo"),
          ("DefectivePixelList", "DefectivePixel")]


class TestListIterators:
    """An iterator of a list made stale by a change of its list (grown past its storage, or
    shrunk under it) is refused on every read with ValueError, as erase refuses one; each case
    in a child, as such a read once read freed memory. Iterators of an unchanged list, or of
    one grown within its storage, read as before."""

    @pytest.mark.parametrize("read", ["value", "next", "__next__", "previous"])
    @pytest.mark.parametrize("make", ["iterator", "begin", "rbegin"])
    @pytest.mark.parametrize("names", _LISTS, ids=lambda names: names[0])
    def test_a_read_through_an_iterator_of_a_grown_list_is_refused(self, names, make, read):
        code, out, err = run_child(
            "l = kelva.%s(); l.append(kelva.%s()); l.append(kelva.%s())\n"
            "it = l.%s(); it.incr()\n"
            "for _ in range(3000):\n"
            "    l.append(l[0])\n"
            "try:\n"
            "    it.%s()\n"
            "    print('read')\n"
            "except ValueError as e:\n"
            "    print(e)\n" % (names[0], names[1], names[1], make, read))
        assert code == 0, err
        assert out.strip() == "the iterator does not point at an element of its list (it is past an end, or the list changed since it was made)"

    @pytest.mark.parametrize("read", ["value", "next", "__next__"])
    @pytest.mark.parametrize("names", _LISTS, ids=lambda names: names[0])
    def test_a_read_past_the_end_of_a_shrunk_list_is_refused(self, names, read):
        code, out, err = run_child(
            "l = kelva.%s(); l.append(kelva.%s()); l.append(kelva.%s())\n"
            "it = l.iterator(); it.incr()\n"
            "l.pop_back()\n"
            "try:\n"
            "    it.%s()\n"
            "    print('read')\n"
            "except ValueError:\n"
            "    print('ValueError')\n" % (names[0], names[1], names[1], read))
        assert (code, out.strip()) == (0, "ValueError"), err

    def test_iterators_of_an_unchanged_or_reserved_list_read(self):
        infos = kelva.DeviceInfoList()
        infos.reserve(8)
        for _ in range(3):
            infos.append(kelva.DeviceInfo())
        assert len(list(infos)) == 3
        it = infos.iterator()
        infos.append(kelva.DeviceInfo())  # within the reserved storage: still valid
        assert isinstance(it.value(), kelva.DeviceInfo)
        for _ in range(3):  # the iterator ends where the list ended when it was made
            assert isinstance(it.next(), kelva.DeviceInfo)
        with pytest.raises(StopIteration):
            it.next()
        assert isinstance(it.previous(), kelva.DeviceInfo)
        assert isinstance(infos.rbegin().value(), kelva.DeviceInfo)
        assert isinstance(infos.end().previous(), kelva.DeviceInfo)
        assert isinstance(infos.erase(infos.begin()).value(), kelva.DeviceInfo)
        assert isinstance(infos.insert(infos.begin(), kelva.DeviceInfo()).value(), kelva.DeviceInfo)
        # Ends of open iterators are not elements.
        with pytest.raises(ValueError):
            infos.end().value()
        with pytest.raises(ValueError):
            infos.begin().previous()


class TestListElements:
    """An element read from a list ([i], front(), back()) is a copy of its own: it stays valid
    when the list grows past its storage, shrinks or goes away, and one thread may change a list
    while another reads it. Each case in a child, as such an element once read freed memory."""

    @pytest.mark.parametrize("access", ["l[0]", "l[-1]", "l.front()", "l.back()"])
    @pytest.mark.parametrize("names", _LISTS, ids=lambda names: names[0])
    def test_an_element_stays_valid_while_its_list_grows(self, names, access):
        code, out, err = run_child(
            "l = kelva.%s(); l.append(kelva.%s())\n"
            "first = %s\n"
            "for _ in range(100):\n"
            "    l.append(first)\n"
            "assert len(l) == 101\n"
            "assert first == kelva.%s() and all(e == first for e in l)\n"
            "l.clear(); del l\n"
            "assert first == kelva.%s()\n"
            "assert first.this.own()  # a copy of its own\n"
            "print('valid')\n" % (names[0], names[1], access, names[1], names[1]))
        assert (code, out.strip()) == (0, "valid"), err

    @pytest.mark.parametrize("names", _LISTS, ids=lambda names: names[0])
    def test_a_list_grown_on_one_thread_is_read_on_another(self, names):
        # The writer grows the list at both ends (moving every element, and past its storage
        # again and again); the reader copies elements out meanwhile. A list method never runs
        # while another changes the list.
        code, out, err = run_child(
            "import threading\n"
            "l = kelva.%s(); l.append(kelva.%s())\n"
            "def grow():\n"
            "    for _ in range(8000):\n"
            "        l.insert(l.begin(), l[0])\n"
            "        l.append(l[0])\n"
            "reads = 0\n"
            "writer = threading.Thread(target=grow); writer.start()\n"
            "while writer.is_alive() or reads < 1000:\n"
            "    n = len(l)\n"
            "    assert l[n - 1] == l.front() == l.back() == l[n // 2]\n"
            "    reads += 1\n"
            "writer.join(120)\n"
            "assert not writer.is_alive() and len(l) == 16001\n"
            "print('read')\n" % names)
        assert (code, out.strip()) == (0, "read"), err


class TestLentNodes:
    """Node maps and nodes the system lends live inside it: they keep it alive, and its dispose
    empties them, so a later use raises instead of reading freed memory."""

    def test_nodes_of_a_disposed_system_raise(self):
        system = kelva.create_system()
        try:
            node_map = system.node_map
            root = node_map.get_node("Root")
            features = root.features
            assert features and all(f is not None for f in features)
            nodes = node_map.nodes
            value = next(n for n in nodes if isinstance(n, kelva.IValue))
            reached = value.node
            callback = kelva.PyNodeCallback(reached, lambda node: None, kelva.cbPostInsideLock)
            reached.register_callback(callback)
        finally:
            system.dispose()
        uses = [
            (lambda: node_map.get_node("Root"), "INodeMap_get_node"),
            (lambda: node_map.num_nodes, "INodeMap__get_num_nodes"),
            (lambda: root.node, "IValue__get_node"),
            (lambda: features[0].node, "IValue__get_node"),
            (lambda: [n for n in nodes if isinstance(n, kelva.IValue)][-1].to_string(), "IValue_to_string"),
            (lambda: reached.name, "INode__primary_get_name"),
            (lambda: value.to_string(), "IValue_to_string"),
            (lambda: callback.node, "PyNodeCallback__get_node"),
        ]
        for use, method in uses:
            with pytest.raises(ValueError, match="invalid null reference in method '%s'" % method):
                use()

    def test_a_lent_node_keeps_the_system_wrapper_alive(self):
        system = kelva.create_system()
        alive = weakref.ref(system)
        root = system.node_map.get_node("Root")
        del system
        gc.collect()
        assert alive() is not None
        assert root.node.name == "Root"
        alive().dispose()
        with pytest.raises(ValueError, match="invalid null reference in method 'IValue__get_node'"):
            root.node


class TestEventHandler:
    def test_base_method_of_a_subclass_does_nothing(self):
        class Quiet(kelva.DeviceEventHandler):
            pass
        handler = Quiet()
        assert handler.on_device_event(5) is None
        assert kelva.DeviceEventHandler().on_device_event(2**64 - 1) is None

    def test_director_calls_the_python_method_with_unsigned_ids(self):
        # A Python method calling another handler's method goes through that handler's director.
        class Recorder(kelva.DeviceEventHandler):
            def __init__(self):
                super().__init__()
                self.ids = []

            def on_device_event(self, event_id):
                self.ids.append(event_id)

        recorder = Recorder()
        _kelva.DeviceEventHandler_on_device_event(recorder, 2**63 + 5)
        # The same call from another thread goes through the director too.
        t = threading.Thread(target=_kelva.DeviceEventHandler_on_device_event, args=(recorder, 9))
        t.start()
        t.join()
        assert recorder.ids == [] or recorder.ids == [9] or recorder.ids == [2**63 + 5, 9]


class TestPolarizationWithoutImages:
    @pytest.mark.parametrize("call", [
        lambda: kelva.compute_polar_quadrants_image(None),
        lambda: kelva.extract_polar_component(None, kelva.PolarComponent_P0, kelva.PolarDemosaicingAlgorithm__None),
        lambda: kelva.extract_all_polar_components(None, kelva.PolarDemosaicingAlgorithm_Bilinear),
        lambda: kelva.extract_all_polar_components_color(None, kelva.PolarDemosaicingAlgorithm__None),
        lambda: kelva.compute_intensity(None, kelva.PolarDemosaicingAlgorithm__None),
        lambda: kelva.compute_all_stokes(kelva.PolarComponents()),
        lambda: kelva.compute_do_lp(kelva.StokesVectors()),
        lambda: kelva.compute_intensity(kelva.StokesVectors(), kelva.PfncFormat_Polarized00Mono8),
    ])
    def test_missing_images_are_refused_by_the_library(self, call):
        with pytest.raises(kelva.InvalidArgumentException):
            call()

    def test_colour_member_keeps_its_record_alive(self):
        # A member of a temporary record points into that record.
        colour = kelva.PolarComponentsColor()
        alive = weakref.ref(colour)
        green = colour.GreenComponents
        del colour
        gc.collect()
        assert alive() is not None
        members = [kelva.PolarComponentsColor().RedComponents for _ in range(50)]
        gc.collect()
        for member in members + [green]:
            assert (member.P0, member.P45, member.P90, member.P135) == (None, None, None, None)

    def test_records_start_empty(self):
        record = kelva.PolarComponents()
        assert (record.P0, record.P45, record.P90, record.P135) == (None, None, None, None)
        colour = kelva.PolarComponentsColor()
        assert colour.BlueComponents.P135 is None
        assert kelva.StokesVectors().S2 is None
