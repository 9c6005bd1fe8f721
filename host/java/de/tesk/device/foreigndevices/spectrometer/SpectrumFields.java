package de.tesk.device.foreigndevices.spectrometer;

/** The fields that every spectrum of the bridge carries. */
public abstract class SpectrumFields {
    public float intTime;
    /** Number of pixels. */
    public short specSize;
    public short startPix;
    public short endPix;
    public int average;
    public int channel;
    public short smooth;
    /** Time stamp, ms since 1970. */
    public long timeMs;
    public double[] wavelength;
    public double[] intensity;
    /** 1.0 where a pixel is saturated, else 0.0. */
    public double[] saturated;

    protected SpectrumFields(float intTime, short specSize, short startPix, short endPix, int average, int channel,
            short smooth, long timeMs) {
        this.intTime = intTime;
        this.specSize = specSize;
        this.startPix = startPix;
        this.endPix = endPix;
        this.average = average;
        this.channel = channel;
        this.smooth = smooth;
        this.timeMs = timeMs;
    }
}
