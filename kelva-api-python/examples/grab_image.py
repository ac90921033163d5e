# Grabs one image from the first camera found and prints its size, format and first pixel.
#   python3 grab.py
#   (a kit installed elsewhere than /usr/local: PYTHONPATH=PREFIX/lib/python3.11/dist-packages)
import kelva
import numpy

system = kelva.create_system()                       # disposed at exit if the program does not
try:
    devices = system.enumerate_devices(500)          # time-out in ms
    device = system.create_device(devices[0])
    try:
        device.start_acquisition()
        image = device.get_next_image(5000)          # raises kelva.TimeoutException
        print(image.width, image.height, image.frame_id,
              kelva.get_pixel_format_description(image.pixel_format))
        pixels = kelva.buffer.frompointer(image.get_data())   # no copy, len() = bytes filled
        print("first pixel:", pixels[0])
        frame = numpy.frombuffer(pixels, numpy.uint8)   # no copy either; while it lives,
        print("mean:", frame.mean())                    # dispose() raises BufferError
        del frame
        image.dispose()                              # gives the buffer back; pixels[0] now raises
        device.stop_acquisition()
    finally:
        device.dispose()
finally:
    system.dispose()
