package de.tesk.device.foreigndevices.spectrometer;

/** A sample spectrum with its dark and reference counts, transmittance (percent) and absorbance (thousandths). */
public class SampleSpectrum extends SpectrumFields {
    public double[] intensityDark;
    public double[] intensityRef;
    public double[] transmittance;
    public double[] absorbance;

    public SampleSpectrum(float intTime, short specSize, short startPix, short endPix, int average, int channel,
            short smooth, long timeMs) {
        super(intTime, specSize, startPix, endPix, average, channel, smooth, timeMs);
    }
}
