/// \file
/// The measurement interface library (morv): measurement records, the servers
/// that a measuring module offers its clients, and error reporting.
#ifndef QOR_INTERFACES_MEASUREMENT_H_
#define QOR_INTERFACES_MEASUREMENT_H_

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "export.h"

#if defined(QOR_BUILDING_MORV)
#define QOR_MORV_API QOR_DLL_EXPORT
#else
#define QOR_MORV_API QOR_DLL_IMPORT
#endif

/// The measurement interface library's interface.
namespace qor::iface::morv {

/// One CIE L*a*b* value.
class Lab {
 public:
  ///@{
  /// Sets L*, a* or b*.
  void setL(double value) { mL = value; }
  void setA(double value) { mA = value; }
  void setB(double value) { mB = value; }
  ///@}

  ///@{
  /// L*, a* or b*; 0 until set.
  double getL() const { return mL; }
  double getA() const { return mA; }
  double getB() const { return mB; }
  ///@}

 private:
  double mL = 0.0;
  double mA = 0.0;
  double mB = 0.0;
};

/// One measurement of the inline color sensor: its flags and, when the data
/// are valid, the L*a*b* values of each of the four sensors.
class ILSMeasurementResult {
 public:
  /// The number of sensors, numbered 1 to 4.
  static constexpr int kSensorCount = 4;

  ///@{
  /// Sets a flag: the data are valid, this is the first or the last
  /// measurement of a print job.
  void setDataIsOk(bool value) { mDataIsOk = value; }
  void setIsFirstMeasurementOfJob(bool value) { mIsFirstMeasurementOfJob = value; }
  void setIsLastMeasurementOfJob(bool value) { mIsLastMeasurementOfJob = value; }
  ///@}

  ///@{
  /// Sets the values of sensor 1, 2, 3 or 4.
  void setSensor1Data(std::vector<Lab> values) { mSensorData[0] = std::move(values); }
  void setSensor2Data(std::vector<Lab> values) { mSensorData[1] = std::move(values); }
  void setSensor3Data(std::vector<Lab> values) { mSensorData[2] = std::move(values); }
  void setSensor4Data(std::vector<Lab> values) { mSensorData[3] = std::move(values); }
  ///@}

  ///@{
  /// A flag: the data are valid, this is the first or the last measurement
  /// of a print job; false until set.
  bool getDataIsOk() const { return mDataIsOk; }
  bool getIsFirstMeasurementOfJob() const { return mIsFirstMeasurementOfJob; }
  bool getIsLastMeasurementOfJob() const { return mIsLastMeasurementOfJob; }
  ///@}

  /// The values of sensor `sensor`, 1 to 4; empty when none were set. The
  /// color calibration module lists them last patch first.
  const std::vector<Lab>& getSensorData(int sensor) const { return mSensorData.at(sensor - 1); }

 private:
  bool mDataIsOk = false;
  bool mIsFirstMeasurementOfJob = false;
  bool mIsLastMeasurementOfJob = false;
  std::vector<std::vector<Lab>> mSensorData = std::vector<std::vector<Lab>>(kSensorCount);
};

/// The kind of a reported error.
enum class ErrorType : int {
  kInformation = 0,
  kWarning = 1,
  kDeviceFault = 2,
};

/// An error report.
class Error {
 public:
  ///@{
  /// Sets the kind, the MRI (where the error is, for example "/controller")
  /// or the code (for example "11592").
  void setType(ErrorType type) { mType = type; }
  void setMri(std::string mri) { mMri = std::move(mri); }
  void setCode(std::string code) { mCode = std::move(code); }
  ///@}

  ///@{
  /// The kind, the MRI or the code; information and empty texts until set.
  ErrorType getType() const { return mType; }
  const std::string& getMri() const { return mMri; }
  const std::string& getCode() const { return mCode; }
  ///@}

 private:
  ErrorType mType = ErrorType::kInformation;
  std::string mMri;
  std::string mCode;
};

/// A subscriber to ILS measurement results.
class IILSMeasurementClient {
 public:
  virtual ~IILSMeasurementClient() = default;

  /// One result; called on the measuring module's thread.
  virtual void OnILSMeasurementResult(const ILSMeasurementResult& result) = 0;
};

/// Where clients subscribe to ILS measurement results. Safe on any thread.
class IILSMeasurementServer {
 public:
  /// Adds `client`, which receives every later result after the clients
  /// subscribed before it.
  virtual void Subscribe(std::shared_ptr<IILSMeasurementClient> client) = 0;
  /// Removes `client`, which receives no later result.
  virtual void Unsubscribe(std::shared_ptr<IILSMeasurementClient> client) = 0;
  virtual ~IILSMeasurementServer() = default;
};

/// The color calibration server that a module registers. Safe on any thread.
class IColorCalibrationServer {
 public:
  /// Where clients subscribe to the server's ILS measurement results.
  virtual std::shared_ptr<IILSMeasurementServer> GetILSMeasurementServer() = 0;
  virtual ~IColorCalibrationServer() = default;
};

/// Receives the error reports of one server.
class IErrorReporter {
 public:
  virtual ~IErrorReporter() = default;

  /// The name of the server whose errors this reporter files.
  virtual const std::string& GetServerName() = 0;
  /// Files `error` for the server.
  virtual void ReportError(const Error& error) = 0;
};

/// A connection to the measurement interface. Safe on any thread.
class QOR_MORV_API IMorv {
 public:
  virtual ~IMorv() = default;

  /// A new connection.
  static std::shared_ptr<IMorv> Connect();

  /// The registered color calibration server; empty while none is registered.
  virtual std::shared_ptr<IColorCalibrationServer> GetColorCalibrationServer() = 0;

  /// The same, waiting up to `timeout` for a server to be registered.
  virtual std::shared_ptr<IColorCalibrationServer> WaitForColorCalibrationServer(
      std::chrono::milliseconds timeout) = 0;

  /// How many errors have been reported through the library so far.
  virtual std::size_t GetReportedErrorCount() = 0;

  /// The receiver of error reports for the server named `serverName`.
  virtual std::shared_ptr<IErrorReporter> GetErrorReporter(const std::string& serverName) = 0;
};

}  // namespace qor::iface::morv

#endif  // QOR_INTERFACES_MEASUREMENT_H_
