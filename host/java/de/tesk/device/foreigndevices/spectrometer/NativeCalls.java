package de.tesk.device.foreigndevices.spectrometer;

import java.util.ArrayList;
import java.util.List;
import java.util.function.Consumer;

/**
 * The spectrometer bridge's native methods, and the two callbacks through
 * which the bridge announces spectrometers that arrive or leave.  The
 * callbacks record what they receive, in order.
 */
public final class NativeCalls {
    private static final List<String> added = new ArrayList<>();
    private static final List<String> removed = new ArrayList<>();
    private static volatile Consumer<String> addedListener;
    private static volatile Consumer<String> removedListener;

    static {
        System.loadLibrary("Prismol");
    }

    private NativeCalls() {}

    public static native long nInit(String logConfigFile, String logDirectory);
    public static native long nInitEx(String logDirectory, String logConfigFile, int unused);
    public static native boolean nExit(int instance);
    public static native String[] nGetAllSerialNumbersOfSpectrometers();
    public static native boolean nActivate(int instance, String serial);
    public static native boolean nDeactivate(int instance, String serial);
    public static native boolean nReserveSpectrometer(int instance, String serial);
    public static native boolean nUnReserveSpectrometer(int instance, String serial);
    public static native int nPrepareMeasure(int instance, String serial, int spectrumType, double startWavelength,
            double endWavelength, float integrationTime, int average, int smooth, int channel);
    public static native int nMeasure(int instance, String serial, Thread measuringThread);
    public static native Spectrometer nGetSpectrometer(int instance, String serial, int channel);
    public static native float[] nReadWLCoeff(int instance, String serial, int channel);
    public static native int nWriteWLCoeff(int instance, String serial, float[] coefficients, int channel);
    public static native int nResetWLCoeff(int instance, String serial, int channel);
    public static native Object nGetSpectrum(int instance, String serial, int type);
    public static native SpecMeasPoint[] nGetMeasPoint(int instance, String serial, double startWavelength,
            double endWavelength, int count);
    public static native int nStopMeasuring(int instance, String serial);
    public static native float[] nCalibrate(int instance, String serial, int points, float[] expectedWavelengths,
            float tolerance);
    public static native SpecMeasPoint[] nFindCalibrationMaxima(int instance, String serial, int count,
            float[] expectedWavelengths, float tolerance);
    public static native int nSetSpectrum(int instance, String serial, Object spectrum, int type);
    public static native int nSetAnalogOut(int instance, String serial, int port, float value);
    public static native int nSetDigitalOut(int instance, String serial, int port, int value);
    public static native int nGetDigitalOut(int instance, String serial, int port);
    public static native int nGetOutputLines(int instance, String serial);
    public static native void nSetStrobe(int instance, String serial, int strobe);
    public static native int nGetStrobe(int instance, String serial);
    public static native float[] nGetValidIntegrationLimits(int instance, String serial);

    /** Called by the bridge when a spectrometer is entered into the list. */
    public static void deviceAdded(String serialNumber) {
        synchronized (added) {
            added.add(serialNumber);
        }
        Consumer<String> listener = addedListener;
        if (listener != null) {
            listener.accept(serialNumber);
        }
    }

    /**
     * Runs `listener` on the calling thread after each recorded deviceAdded
     * (null: nothing more than the record).
     */
    public static void setAddedListener(Consumer<String> listener) {
        addedListener = listener;
    }

    /** Called by the bridge when a reserved spectrometer has gone. */
    public static void deviceRemoved(String serialNumber) {
        synchronized (removed) {
            removed.add(serialNumber);
        }
        Consumer<String> listener = removedListener;
        if (listener != null) {
            listener.accept(serialNumber);
        }
    }

    /**
     * Runs `listener` on the calling thread after each recorded deviceRemoved
     * (null: nothing more than the record).
     */
    public static void setRemovedListener(Consumer<String> listener) {
        removedListener = listener;
    }

    /** The serial numbers announced as added since the last call, in order. */
    public static List<String> takeAdded() {
        synchronized (added) {
            List<String> copy = new ArrayList<>(added);
            added.clear();
            return copy;
        }
    }

    /** The serial numbers announced as removed since the last call, in order. */
    public static List<String> takeRemoved() {
        synchronized (removed) {
            List<String> copy = new ArrayList<>(removed);
            removed.clear();
            return copy;
        }
    }
}
