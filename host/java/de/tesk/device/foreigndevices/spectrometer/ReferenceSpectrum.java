package de.tesk.device.foreigndevices.spectrometer;

/** A reference spectrum with the dark counts it was corrected by. */
public class ReferenceSpectrum extends SpectrumFields {
    public double[] intensityDark;

    public ReferenceSpectrum(float intTime, short specSize, short startPix, short endPix, int average, int channel,
            short smooth, long timeMs) {
        super(intTime, specSize, startPix, endPix, average, channel, smooth, timeMs);
    }
}
