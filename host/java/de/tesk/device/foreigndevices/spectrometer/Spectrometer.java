package de.tesk.device.foreigndevices.spectrometer;

/** One spectrometer as the bridge describes it, with one channel's wavelength coefficients. */
public class Spectrometer {
    public String firmware;
    public String serialNumber;
    public String detectorType;
    public int noChannel;
    public double minWavelength;
    public double maxWavelength;
    public int noPixel;
    public boolean activated;
    public short strobe;
    public float minIntegrationTime;
    public float maxIntegrationTime;
    /** c0 first; the pixel's wavelength is c0 + c1 p + ... + c4 p^4. */
    public float[] wlCoeff;

    public Spectrometer(String firmware, String serialNumber, String detectorType, int noChannel,
            double minWavelength, double maxWavelength, int noPixel, boolean activated, short strobe,
            float minIntegrationTime, float maxIntegrationTime) {
        this.firmware = firmware;
        this.serialNumber = serialNumber;
        this.detectorType = detectorType;
        this.noChannel = noChannel;
        this.minWavelength = minWavelength;
        this.maxWavelength = maxWavelength;
        this.noPixel = noPixel;
        this.activated = activated;
        this.strobe = strobe;
        this.minIntegrationTime = minIntegrationTime;
        this.maxIntegrationTime = maxIntegrationTime;
    }
}
